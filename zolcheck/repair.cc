// Rebuilding through the builder: see repair.h. The builder's names are the
// 40-character texts of its handle, and the data file name it writes in the
// header is the one it opened, so the rebuild runs from the folder in which
// the header's name leads to the data file: the zoldex's own when the data
// file lies beside it, else the current one.
#include "zolcheck/repair.h"

#include <fcntl.h>
#include <unistd.h>

#include "zoldexp/builder.h"

namespace zolcheck {

namespace {

std::string TrimRight(std::string_view text) {
  const std::size_t end = text.find_last_not_of(' ');
  return std::string(text.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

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

}  // namespace

std::string Rebuild(const CheckReport& r) {
  if (!r.Repairable() || !r.header) return "nothing a rebuild mends";
  const std::string dataName = TrimRight(r.header->DataName.view());
  const bool beside = r.dataPath != dataName;
  const std::size_t slash = r.zoldexPath.rfind('/');
  const std::string folder = beside && slash != std::string::npos ? r.zoldexPath.substr(0, slash + 1) : "";
  const std::string indexName = folder.empty() ? r.zoldexPath : r.zoldexPath.substr(slash + 1);
  if (indexName.size() > decltype(State.Zol.IndexName)::MaxLength)
    return "the zoldex name " + indexName + " is longer than the builder takes (40 characters)";
  FolderVisit visit(folder);
  if (!visit.entered()) return "cannot enter the folder " + folder;
  ResetBuilder();
  SetBuildArguments(dataName, indexName, KeySpecOf(*r.header), "-F=" + std::to_string(r.header->RecLen - 2));
  BuildAndReplaceZoldex();
  return "";
}

}  // namespace zolcheck
