// A collection's manifest: its text read back as written, its field names
// kept with it, the lines a reader refuses, a write that leaves a file that
// is not a manifest alone, and the paths relative to the manifest's folder.
#include "zolunit/manifest.h"

#include <gtest/gtest.h>

#include "testing/run_program.h"

namespace zolunit {
namespace {

// One shard beside the manifest, one with a blank in its name and a subfolder, one with absolute
// paths. None of these files need exist, since writing and reading a manifest never look at the
// shards. Fields and size are left empty.
const Manifest Three{{{"a.1.txt", "a.1.zol"}, {"part two.txt", "sub/two.zol"}, {"/abs/3.txt", "/abs/3.zol"}}, {}, {}};

TEST(Manifest, WrittenWholeAndReadBack) {
  const TempDir dir;
  const std::string path = dir.File("a.zolc");
  ASSERT_EQ(WriteManifest(path, Three), "");
  // The exact bytes: with no size and no names set, nothing stands between the first line and the
  // shards.
  EXPECT_EQ(dir.Read("a.zolc"),
            "zol collection 1\nshard\ta.1.txt\ta.1.zol\nshard\tpart two.txt\tsub/two.zol\n"
            "shard\t/abs/3.txt\t/abs/3.zol\n");
  EXPECT_TRUE(IsManifest(path));
  Manifest read;
  ASSERT_EQ(ReadManifest(path, read), "");
  ASSERT_EQ(read.shards.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // The paths come back as written, not yet joined to the folder; that is ShardPath's work.
    EXPECT_EQ(read.shards[i].data, Three.shards[i].data);
    EXPECT_EQ(read.shards[i].zoldex, Three.shards[i].zoldex);
  }
  // A manifest is replaced by a new one whole.
  ASSERT_EQ(WriteManifest(path, Manifest{{Three.shards[0]}, {}, {}}), "");
  // `read` still holds three shards from the reading above, so the count of 1 also shows that
  // ReadManifest empties it first.
  ASSERT_EQ(ReadManifest(path, read), "");
  EXPECT_EQ(read.shards.size(), 1u);
}

TEST(Manifest, FieldNamesAreKeptBeforeTheShardsAndFoundWhateverTheirCase) {
  const TempDir dir;
  const std::string path = dir.File("a.zolc");
  Manifest named = Three;
  // The literal is split after \xa4 because the "d" behind it would otherwise be read as another
  // hex digit. The name shows that bytes above 0x7f are not taken for control characters, and
  // 26-26 that a field may be one column wide.
  named.fields = {{"id", 1, 5}, {"Last Name", 7, 24}, {"st\xc3\xa4" "dt", 26, 26}};
  ASSERT_EQ(WriteManifest(path, named), "");
  // Ends with the start of the first shard line, so the comparison also proves that all fields
  // stand before the shards.
  const std::string start = "zol collection 1\nfield\tid\t1-5\nfield\tLast Name\t7-24\nfield\tst\xc3\xa4" "dt\t26-26\nshard\t";
  EXPECT_EQ(dir.Read("a.zolc").substr(0, start.size()), start);
  Manifest read;
  ASSERT_EQ(ReadManifest(path, read), "");
  ASSERT_EQ(read.fields.size(), 3u);
  EXPECT_EQ(read.shards.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(read.fields[i].name, named.fields[i].name);
    EXPECT_EQ(read.fields[i].from, named.fields[i].from);
    EXPECT_EQ(read.fields[i].to, named.fields[i].to);
  }
  // Compares addresses: the result must be the element of `read.fields` itself, not a copy.
  EXPECT_EQ(FieldNamed(read.fields, "LAST name"), &read.fields[1]);
  // The start of "Last Name" is not enough to find it.
  EXPECT_EQ(FieldNamed(read.fields, "last"), nullptr);
  EXPECT_EQ(FieldNameList(read.fields), "id, Last Name, st\xc3\xa4" "dt");
  // A field line after the shards reads the same; a manifest without field
  // lines (as written before names were kept) has none.
  dir.Write("late", "zol collection 1\nshard\tx.txt\tx.zol\nfield\tid\t1-5\n");
  ASSERT_EQ(ReadManifest(dir.File("late"), read), "");
  // One field, not four: the three names from the earlier reading are gone.
  ASSERT_EQ(read.fields.size(), 1u);
  dir.Write("old", "zol collection 1\nshard\tx.txt\tx.zol\n");
  ASSERT_EQ(ReadManifest(dir.File("old"), read), "");
  // Here too the earlier field has to be cleared, since this text has no field line to overwrite
  // it.
  EXPECT_TRUE(read.fields.empty());
}

// The shard size is kept before the other lines, read anywhere, and a
// manifest without it (as written before sizes were kept) says none.
TEST(Manifest, TheShardSizeIsKeptFirst) {
  const TempDir dir;
  const std::string path = dir.File("a.zolc");
  Manifest sized = Three;
  sized.fields = {{"id", 1, 5}};
  sized.shardRecords = 250;
  ASSERT_EQ(WriteManifest(path, sized), "");
  // Size, then fields, then shards, although a reader would take them in another order.
  const std::string start = "zol collection 1\nshard-records\t250\nfield\tid\t1-5\nshard\t";
  EXPECT_EQ(dir.Read("a.zolc").substr(0, start.size()), start);
  Manifest read;
  ASSERT_EQ(ReadManifest(path, read), "");
  EXPECT_EQ(read.shardRecords, 250);
  dir.Write("late", "zol collection 1\nshard\tx.txt\tx.zol\nshard-records\t999990\n");
  ASSERT_EQ(ReadManifest(dir.File("late"), read), "");
  // The largest size allowed, on a line after the shard, is taken.
  EXPECT_EQ(read.shardRecords, 999990);
  dir.Write("old", "zol collection 1\nshard\tx.txt\tx.zol\n");
  ASSERT_EQ(ReadManifest(dir.File("old"), read), "");
  // The 999990 of the reading before must not linger when a text names no size.
  EXPECT_EQ(read.shardRecords, std::nullopt);
  // One above the limit. The writer refuses it by itself, so no manifest gets out that the reader
  // would then reject.
  sized.shardRecords = 999991;
  EXPECT_NE(WriteManifest(path, sized).find("a shard size of 999991 records"), std::string::npos);
}

TEST(Manifest, CommentsAndEmptyLinesSayNothing) {
  const TempDir dir;
  // Besides the empty line and the "#" line, the last line has no LF, which must not cost its
  // zoldex path the last letter.
  dir.Write("m", "zol collection 1\n\n# made by hand\nshard\tx.txt\tx.zol");
  Manifest read;
  ASSERT_EQ(ReadManifest(dir.File("m"), read), "");
  ASSERT_EQ(read.shards.size(), 1u);
  EXPECT_EQ(read.shards[0].zoldex, "x.zol");
}

TEST(Manifest, RefusedTextsSayWhy) {
  const struct {
    std::string text;
    std::string why;
  } cases[] = {
      {"", "not a collection manifest"},
      {"zol collection 2\nshard\ta\tb\n", "a collection manifest of version 2, which this program does not read"},
      {"zol collection 1\n", "names no shard"},
      {"zol collection 1\nshard a b\n", "line 2: not a shard line"},
      {"zol collection 1\n# c\nshard\tonly.txt\n", "line 3: a shard line needs a data file and a zoldex"},
      {"zol collection 1\nshard\t\tb.zol\n", "line 2: an empty path"},
      {"zol collection 1\nshard\ta\tb\tc\n", "line 2: a path holding a tab"},
      {"zol collection 1\nfield\tid\nshard\ta\tb\n", "line 2: a field line needs a name and columns"},
      {"zol collection 1\nfield\tid\t5\nshard\ta\tb\n", "line 2: a field line needs a name and columns"},
      {"zol collection 1\nfield\tid\t9-5\nshard\ta\tb\n", "line 2: field name \"id\": columns FROM-TO within 1-4094"},
      {"zol collection 1\nfield\tid\t1-4095\nshard\ta\tb\n", "line 2: field name \"id\": columns"},
      {"zol collection 1\nfield\t\t1-5\nshard\ta\tb\n", "line 2: field name \"\": a name is needed"},
      {"zol collection 1\nfield\tid\t1-5\nfield\tID\t7-9\nshard\ta\tb\n", "line 3: field name \"ID\": named twice"},
      {"zol collection 1\nfield\ta=b\t1-5\nshard\ta\tb\n", "line 2: field name \"a=b\": an \"=\" or \",\""},
      {"zol collection 1\nfield\tid \t1-5\nshard\ta\tb\n", "line 2: field name \"id \": a blank at its start"},
      {"zol collection 1\nshard-records\t0\nshard\ta\tb\n", "line 2: a shard-records line needs a number of records from 1 to 999990"},
      {"zol collection 1\nshard-records\t999991\nshard\ta\tb\n", "line 2: a shard-records line needs"},
      {"zol collection 1\nshard-records\t5k\nshard\ta\tb\n", "line 2: a shard-records line needs"},
      {"zol collection 1\nshard-records\t5\nshard\ta\tb\nshard-records\t5\n", "line 4: a second shard-records line"},
  };
  const TempDir dir;
  for (const auto& c : cases) {
    dir.Write("m", c.text);
    // A new object for each case, so that nothing read from one text can change the outcome of the
    // next.
    Manifest read;
    const std::string why = ReadManifest(dir.File("m"), read);
    EXPECT_NE(why.find(c.why), std::string::npos) << c.text << " gave: " << why;
    // Position 0: each message must begin with the file's path.
    EXPECT_EQ(why.find(dir.File("m")), 0u) << why;
  }
  Manifest read;
  // The reason is the system's own text, so the test asks only that there is one.
  EXPECT_NE(ReadManifest(dir.File("absent"), read), "");
  EXPECT_FALSE(IsManifest(dir.File("absent")));
}

TEST(Manifest, WriteLeavesAnotherFileAndRefusesUnwritablePaths) {
  const TempDir dir;
  // A data file of one record with its closing byte, the kind of file a mistyped manifest name
  // could hit.
  dir.Write("data.txt", "ABCDEF\r\n\x1a");
  EXPECT_NE(WriteManifest(dir.File("data.txt"), Three).find("not a collection manifest"), std::string::npos);
  // Not a byte may have changed after the refusal.
  EXPECT_EQ(dir.Read("data.txt"), "ABCDEF\r\n\x1a");
  // Nothing has been written at "m" so far, and each refused write from here on has to leave it
  // so; the last line of the test looks.
  EXPECT_NE(WriteManifest(dir.File("m"), Manifest{{{"a\tb", "c"}}, {}, {}}).find("tab"), std::string::npos);
  EXPECT_NE(WriteManifest(dir.File("m"), Manifest{}).find("at least one shard"), std::string::npos);
  // The name of 65 bytes is one too long, and column 0 is one below the first. "Id" differs from
  // "id" only in letter case, so it is the second field that gets refused.
  const struct {
    std::vector<FieldName> fields;
    std::string why;
  } badFields[] = {
      {{{"a\tb", 1, 5}}, "control character"},
      {{{std::string(65, 'n'), 1, 5}}, "longer than 64 bytes"},
      {{{"x,y", 1, 5}}, "\",\""},
      {{{"id", 1, 5}, {"Id", 7, 9}}, "named twice"},
      {{{"id", 0, 5}}, "columns FROM-TO"},
  };
  for (const auto& c : badFields) {
    // The shards are good ones, so that only the fields can be the cause of a refusal.
    Manifest named = Three;
    named.fields = c.fields;
    EXPECT_NE(WriteManifest(dir.File("m"), named).find(c.why), std::string::npos) << c.why;
  }
  // Fails if one of the refused writes above put a manifest in place after all.
  EXPECT_FALSE(IsManifest(dir.File("m")));
}

// A search that finds a shard gone asks whether the collection was
// replaced: only other shards say so (a manifest written again with the same
// shards, after a build, does not). A shard with its data file and no
// zoldex is one not built yet; one with neither keeps the opening's reason.
TEST(Manifest, ReplacedShardsAndShardsNotBuiltYet) {
  const TempDir dir;
  const std::string path = dir.File("a.zolc");
  ASSERT_EQ(WriteManifest(path, Three), "");
  Manifest read;
  ASSERT_EQ(ReadManifest(path, read), "");
  Manifest again = Three;
  // Changes the manifest's text but none of its shards, like a program that writes the same
  // collection again.
  again.fields = {{"id", 1, 5}};
  ASSERT_EQ(WriteManifest(path, again), "");
  EXPECT_FALSE(ShardsReplaced(path, read));
  // The first shard is the same as before; the second differs and the third is gone, which is
  // enough to count as replaced.
  ASSERT_EQ(WriteManifest(path, Manifest{{Three.shards[0], {"a.g2.2.txt", "a.g2.2.zol"}}, {}, {}}), "");
  EXPECT_TRUE(ShardsReplaced(path, read));
  // A manifest that cannot be read says nothing about new shards, so the answer is false.
  EXPECT_FALSE(ShardsReplaced(dir.File("absent"), read));

  // Only the first shard's data file is made, not its zoldex: the state before a first build.
  dir.Write("a.1.txt", "abc\r\n\x1a");
  ZolHandle h;
  const SearchOpening opened = OpenForSearch(h, dir.File("a.1.zol"));
  ASSERT_FALSE(opened);
  EXPECT_EQ(ShardOpenFailure(path, Three.shards[0], opened),
            dir.File("a.1.zol") + ": this shard of " + path + " has no zoldex yet ('zoldexp " + path +
                " KEYSPEC' builds it)");
  // The same failed opening, but with a data file that is not there: the advice to build would be
  // no use, so the opening's message comes back unchanged.
  EXPECT_EQ(ShardOpenFailure(path, {"gone.txt", "a.1.zol"}, opened), opened.message);
}

// The three ways a path can lead: joined to the manifest's folder, left alone when the manifest's
// own path has no folder, and left alone when it is absolute. No files are needed, since ShardPath
// works on the text only.
TEST(Manifest, ShardPathsAreRelativeToTheManifestsFolder) {
  EXPECT_EQ(ShardPath("dir/sub/a.zolc", "a.1.zol"), "dir/sub/a.1.zol");
  EXPECT_EQ(ShardPath("a.zolc", "x/a.1.zol"), "x/a.1.zol");
  EXPECT_EQ(ShardPath("/d/a.zolc", "/e/a.1.zol"), "/e/a.1.zol");
}

}  // namespace
}  // namespace zolunit
