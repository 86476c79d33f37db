// Rebuilding through the library's build: see repair.h. The build's names
// are the 40-character texts of a handle, and the data file name it writes
// in the header is the one it opened, so the rebuild runs from the folder in which
// the header's name leads to the data file: the one it was found in beside
// the zoldex (or beside the file a link to it leads to), else the current
// one.
#include "zolcheck/repair.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "console/text.h"
#include "zolunit/build.h"
#include "zolunit/zolunit.h"

namespace zolcheck {

namespace {

// Changes the current folder for its life, and back.
class FolderVisit {
 public:
  explicit FolderVisit(const std::string& folder)
      : back_(folder.empty() ? -1 : ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    entered_ = folder.empty() || (back_ >= 0 && ::chdir(folder.c_str()) == 0);
  }
  ~FolderVisit() {
    if (back_ < 0) return;
    if (::fchdir(back_) != 0) {
    }  // the folder we came from is gone: nothing to go back to
    ::close(back_);
  }
  FolderVisit(const FolderVisit&) = delete;
  FolderVisit& operator=(const FolderVisit&) = delete;
  bool entered() const { return entered_; }

 private:
  int back_;
  bool entered_ = false;
};

// The zoldex at `zoldexPath` as named from `folder` ("" the current one):
// the path's rest when it lies in that folder, else the name of the file a
// link leads to, which lies there.
std::string IndexNameFrom(const std::string& folder, const std::string& zoldexPath) {
  if (folder.empty()) return zoldexPath;
  if (zoldexPath.starts_with(folder)) return zoldexPath.substr(folder.size());
  std::error_code error;
  return std::filesystem::canonical(zoldexPath, error).filename().string();
}

// The records read, as the build tells them, to `progress`.
class RecordsReadTo : public zolunit::BuildProgress {
 public:
  explicit RecordsReadTo(const Progress& progress) : progress_(progress) {}
  void RecordsRead(std::int32_t read, std::int32_t records) override {
    if (progress_) progress_(read, records);
  }

 private:
  const Progress& progress_;
};

}  // namespace

std::string Rebuild(const CheckReport& r, const Progress& progress) {
  if (!(r.Repairable() || r.Clean()) || !r.header) return "cannot repair: nothing a rebuild mends";
  const std::string dataName(console::WithoutTrailingBlanks(r.header->DataName));
  // The data path is the folder it was found in and the header's name.
  const std::string folder = r.dataPath.substr(0, r.dataPath.size() - dataName.size());
  const std::string indexName = IndexNameFrom(folder, r.zoldexPath);
  if (indexName.size() > decltype(zolunit::ZolHandle::IndexName)::MaxLength)
    return "cannot repair: the zoldex name " + indexName + " is longer than the builder takes (40 characters)";
  FolderVisit visit(folder);
  if (!visit.entered()) return "cannot repair: cannot enter the folder " + folder;
  RecordsReadTo told(progress);
  const std::string keySpec = zolunit::KeySpecOf(r.header->FieldStart, r.header->FieldEnd);
  const auto failure =
      zolunit::BuildZoldex({dataName, indexName, keySpec, "-F=" + std::to_string(r.header->RecLen - 2)}, told);
  return failure ? failure->FullText() : "";
}

}  // namespace zolcheck
