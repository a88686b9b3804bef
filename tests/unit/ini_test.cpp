/*
 * Exercises reading and writing of INI settings, through TIniFile and GetPrivateProfileStringA, on
 * real files in a temporary folder. Most tests put exact bytes on disk, make one call, and compare
 * either the value read or the whole file afterwards. Reads pass a sentinel default, so a refused
 * or absent value shows up as that number. Writes are checked for where the line lands, for
 * failing without side effects, and for leaving no extra file in the folder. Values can also be
 * gathered between BeginUpdate and UpdateFile, and then reach the disk together or not at all.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>

#include "platform/ini/inifiles.h"
#include "platform/ini/profile.h"
#include "tests/support/testing.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;

// Binary mode keeps CR and LF as given, and the length carried by std::string lets NUL bytes
// through. The temporary stream is closed at the end of the statement, so the bytes are on file
// before the code under test opens it.
void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Files in the folder other than `keep`: a write must not leave its temporary file.
std::vector<std::string> strayFiles(const std::string& folder, const std::string& keep) {
  std::vector<std::string> out;
  // The iterator does not go into subfolders, and its order is unspecified: a caller that expects
  // several names has to sort them.
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename() != keep) out.push_back(e.path().filename().string());
  return out;
}

constexpr std::int32_t kDefault = 77;  // distinct from every value below

struct ValueCase {
  const char* text;                   // as it stands after "Top=" in the file
  std::optional<std::int32_t> reads;  // nullopt: the default
};

TEST(TIniFile, ReadsIntegersOnlyWhenTheWholeTextIsOne) {
  // Hexadecimal takes up to eight digits and is kept as a 32-bit pattern, so $FFFFFFFF is -1 and
  // 0x80000000 is INT32_MIN. Decimal is range-checked instead: 2147483648 is one above the maximum
  // and gives the default. A sign is accepted before decimal digits but not on either side of $.
  const ValueCase cases[] = {
      {"0", 0},
      {"-20", -20},
      {"+7", 7},
      {"0000000042", 42},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"0x40", 64},
      {"0X40", 64},
      {"$40", 64},
      {"$ff", 255},
      {"$FFFFFFFF", -1},
      {"0x80000000", INT32_MIN},
      {"$00000001", 1},
      {" 5 ", 5},  // blanks around a value belong to the line, not the value
      {"", std::nullopt},
      {"12px", std::nullopt},
      {"4294967296", std::nullopt},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"5 5", std::nullopt},
      {"1e3", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"0x", std::nullopt},
      {"$", std::nullopt},
      {"$123456789", std::nullopt},  // nine digits
      {"0x1g", std::nullopt},
      {"-$10", std::nullopt},
      {"$-10", std::nullopt},
      {"\"5\"", std::nullopt},
  };
  TempDir dir;
  const std::string path = dir.file("a.ini");
  // One object serves all rows while the file changes underneath it, so a value cached from an
  // earlier read would fail here.
  TIniFile ini(path);
  for (const auto& c : cases) {
    writeBytes(path, std::string("[Pos]\r\nTop=") + c.text + "\r\n");
    EXPECT_EQ(ini.ReadInteger("Pos", "Top", kDefault), c.reads.value_or(kDefault)) << '"' << c.text << '"';
  }
  // A NUL inside the value makes it no integer.
  writeBytes(path, std::string("[Pos]\r\nTop=5\0\r\n", 15));
  // The explicit length 15 counts 7 bytes for the section line, 5 for "Top=5", the NUL and the
  // line end. Without it the string would stop at the NUL, and the row would hold a plain 5.
  EXPECT_EQ(ini.ReadInteger("Pos", "Top", kDefault), kDefault);
}

struct LookupCase {
  const char* name;
  const char* file;  // then Pos/Top is read
  std::optional<std::int32_t> reads;
};

TEST(TIniFile, FindsSectionsAndKeysAsHandEditedFilesHoldThem) {
  // Names match whole, after blanks are trimmed and case is ignored, so Topmost and [Position] are
  // no match. Of duplicates the first wins: with Top=7 under [Pos] and Top=8 under [pos], the
  // result is 7.
  const LookupCase cases[] = {
      {"plain", "[Pos]\r\nTop=1\r\n", 1},
      {"case of names", "[pOS]\r\ntOP=2\r\n", 2},
      {"blanks around names", "  [ Pos ]  \r\n\t Top \t=3\r\n", 3},
      {"LF line ends", "[Pos]\nLeft=9\nTop=4\n", 4},
      {"no line end at the end", "[Pos]\r\nTop=5", 5},
      {"later key in the section", "[Pos]\r\nLeft=1\r\n; note\r\n\r\nTop=6\r\n[Next]\r\n", 6},
      {"first section of two counts", "[Pos]\r\nTop=7\r\n[pos]\r\nTop=8\r\n", 7},
      {"first key of two counts", "[Pos]\r\nTop=9\r\ntop=10\r\n", 9},
      {"text after ] ignored", "[Pos] remark\r\nTop=11\r\n", 11},
      {"empty file", "", std::nullopt},
      {"missing section", "[Other]\r\nTop=1\r\n", std::nullopt},
      {"key of another section", "[Pos]\r\nLeft=1\r\n[Other]\r\nTop=2\r\n", std::nullopt},
      {"key before any section", "Top=1\r\n[Pos]\r\n", std::nullopt},
      {"commented out", "[Pos]\r\n;Top=1\r\n", std::nullopt},
      {"longer key", "[Pos]\r\nTopmost=1\r\n", std::nullopt},
      {"section name prefix", "[Position]\r\nTop=1\r\n", std::nullopt},
  };
  TempDir dir;
  const std::string path = dir.file("a.ini");
  for (const auto& c : cases) {
    writeBytes(path, c.file);
    EXPECT_EQ(TIniFile(path).ReadInteger("Pos", "Top", kDefault), c.reads.value_or(kDefault)) << c.name;
  }
  // A path with no file behind it reads like an empty file: the default comes back and nothing is
  // thrown.
  EXPECT_EQ(TIniFile(dir.file("missing.ini")).ReadInteger("Pos", "Top", kDefault), kDefault);
}

TEST(TIniFile, LongValuesAreReadWhole) {
  // A value longer than any first guess at a buffer must not be read as its
  // beginning: "000...0005px" is no integer, "000...0005" is 5.
  TempDir dir;
  const std::string path = dir.file("a.ini");
  const std::string zeros(100000, '0');
  writeBytes(path, "[Pos]\r\nTop=" + zeros + "5px\r\nLeft=" + zeros + "5\r\n");
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadInteger("Pos", "Top", kDefault), kDefault);
  EXPECT_EQ(ini.ReadInteger("Pos", "Left", kDefault), 5);
  // 100000 zeros and the three characters "5px" make 100003, so the string read has to be complete
  // as well.
  EXPECT_EQ(ini.ReadString("Pos", "Top", "").size(), zeros.size() + 3);
}

TEST(GetPrivateProfileStringA, CutsToTheBufferAndGivesTheDefault) {
  TempDir dir;
  const std::string path = dir.file("a.ini");
  writeBytes(path, "[S]\r\nK=abcdef\r\n");
  // Filled without a terminator, so the string comparisons below hold only if the call writes the
  // NUL itself.
  char buffer[4] = {'x', 'x', 'x', 'x'};
  // The count leaves out the terminator: a buffer of 4 takes three characters of "abcdef" and a
  // NUL, and the result is 3. The default is cut in the same way, from "dflt" to "dfl".
  EXPECT_EQ(GetPrivateProfileStringA("S", "K", "d", buffer, 4, path.c_str()), 3u);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(GetPrivateProfileStringA("S", "Missing", "dflt", buffer, 4, path.c_str()), 3u);
  EXPECT_STREQ(buffer, "dfl");
  // A null default counts as an empty string. The buffer still holds "dfl" from the call before,
  // so it must be overwritten even though nothing is found.
  EXPECT_EQ(GetPrivateProfileStringA("S", "Missing", nullptr, buffer, 4, path.c_str()), 0u);
  EXPECT_STREQ(buffer, "");
}

struct PlacementCase {
  const char* name;
  // Null means that no file exists before the write, while "" means an existing file of zero
  // bytes.
  const char* before;
  const char* section;
  const char* key;
  const char* after;  // once key is set to "42"
};

TEST(TIniFile, WritesAValueInItsPlaceAndKeepsEveryOtherByte) {
  // A new key goes right after the section's last value, or directly under the header if there is
  // none, so blank lines and comments that lead to the next section stay next to it. A written
  // line ends in CRLF even in an LF file, and an unfinished last line is ended before anything is
  // added after it. Replacing a value drops the blanks of that line: "  TOP = 5 " becomes
  // "TOP=42".
  const PlacementCase cases[] = {
      {"new file", nullptr, "Pos", "Top", "[Pos]\r\nTop=42\r\n"},
      {"empty file", "", "Pos", "Top", "[Pos]\r\nTop=42\r\n"},
      {"value replaced, key keeps its spelling", "; mine\r\n[pos]\r\n  TOP = 5 \r\nLeft=1\r\n", "Pos", "Top",
       "; mine\r\n[pos]\r\nTOP=42\r\nLeft=1\r\n"},
      {"first of two sections", "[Pos]\r\nTop=1\r\n[Pos]\r\nTop=2\r\n", "Pos", "Top",
       "[Pos]\r\nTop=42\r\n[Pos]\r\nTop=2\r\n"},
      {"key after the section's last value", "[Pos]\r\nLeft=1\r\n\r\n; about speech\r\n[Speech]\r\nEng=0\r\n", "Pos",
       "Top", "[Pos]\r\nLeft=1\r\nTop=42\r\n\r\n; about speech\r\n[Speech]\r\nEng=0\r\n"},
      {"key in a section without values", "[Pos]\r\n; empty\r\n[X]\r\n", "Pos", "Top",
       "[Pos]\r\nTop=42\r\n; empty\r\n[X]\r\n"},
      {"key in the last section", "[A]\r\n[Pos]\r\nLeft=1\r\n", "Pos", "Top", "[A]\r\n[Pos]\r\nLeft=1\r\nTop=42\r\n"},
      {"section appended", "[A]\r\nx=1\r\n\r\n", "Pos", "Top", "[A]\r\nx=1\r\n\r\n[Pos]\r\nTop=42\r\n"},
      {"LF file keeps its other lines", "[Pos]\nTop=1\nLeft=1\n", "Pos", "Left", "[Pos]\nTop=1\nLeft=42\r\n"},
      {"LF file, key added", "[Pos]\nLeft=1\n[B]\n", "Pos", "Top", "[Pos]\nLeft=1\nTop=42\r\n[B]\n"},
      {"last line without line end, section", "[A]\nx=1", "Pos", "Top", "[A]\nx=1\r\n[Pos]\r\nTop=42\r\n"},
      {"last line without line end, key", "[Pos]\nLeft=1", "Pos", "Top", "[Pos]\nLeft=1\r\nTop=42\r\n"},
      {"replaced last line without line end", "[Pos]\nTop=1", "Pos", "Top", "[Pos]\nTop=42\r\n"},
      {"text before the first section kept", "junk\r\nTop=1\r\n", "Pos", "Top", "junk\r\nTop=1\r\n[Pos]\r\nTop=42\r\n"},
  };
  TempDir dir;
  const std::string path = dir.file("a.ini");
  for (const auto& c : cases) {
    // Clears the result of the previous row. On the first pass there is no file yet, which
    // fs::remove reports by returning false, not by throwing.
    fs::remove(path);
    if (c.before) writeBytes(path, c.before);
    TIniFile(path).WriteInteger(c.section, c.key, 42);
    EXPECT_EQ(ReadFile(path), c.after) << c.name;
    EXPECT_EQ(TIniFile(path).ReadInteger(c.section, c.key, 0), 42) << c.name;
  }
  // Only a.ini is removed between rows, so one check at the end catches a leftover from any of
  // them.
  EXPECT_TRUE(strayFiles(dir.path(), "a.ini").empty());
}

TEST(TIniFile, WritesNegativeNumbersAsDecimal) {
  TempDir dir;
  TIniFile ini(dir.file("a.ini"));
  ini.WriteInteger("S", "A", -20);
  // INT32_MIN has no positive counterpart in 32 bits, so formatting that negates the number first
  // would overflow on it.
  ini.WriteInteger("S", "B", INT32_MIN);
  EXPECT_EQ(ReadFile(dir.file("a.ini")), "[S]\r\nA=-20\r\nB=-2147483648\r\n");
}

TEST(TIniFile, AFailedWriteRaisesWithTheFileNameAndChangesNothing) {
  TempDir dir;
  fs::create_directory(dir.file("folder.ini"));
  ::mkfifo(dir.file("fifo.ini").c_str(), 0644);
  // Tests run as root, which writes into read-only folders; these fail for root too.
  const std::string unwritable[] = {
      dir.file("missing/a.ini"),   // folder missing
      dir.file("folder.ini"),      // the name is a folder
      dir.file("fifo.ini"),        // not a regular file
      "/proc/quilltalk-test.ini",  // a folder that takes no new files
  };
  for (const auto& path : unwritable) {
    TIniFile ini(path);
    try {
      ini.WriteInteger("Pos", "Top", 1);
      // Reached only when the write returns normally. It records a failure without leaving the
      // loop, so the remaining paths are still tried.
      ADD_FAILURE() << "no error for " << path;
    } catch (const EIniFileException& e) {
      EXPECT_EQ(e.Message, path + " に書き込めません");
      // The text has to be the same through the base class, since a handler that catches Exception
      // sees only what().
      const Exception& base = e;  // shown by the application's error box
      EXPECT_STREQ(base.what(), (path + " に書き込めません").c_str());
    }
  }
  // Replacing a file by renaming a new one over it could turn the FIFO into a regular file, so the
  // kind of each target is checked again, and the absent folder must not have been created.
  EXPECT_TRUE(fs::is_directory(dir.file("folder.ini")));
  EXPECT_TRUE(fs::is_fifo(dir.file("fifo.ini")));
  EXPECT_FALSE(fs::exists(dir.file("missing")));

  // Names and values that could not be read back are refused; the file stays.
  const std::string path = dir.file("a.ini");
  writeBytes(path, "[S]\r\nK=1\r\n");
  TIniFile ini(path);
  // Written as is, the line break would end the value and "[Evil]" would come back as a section of
  // its own. Likewise "K=2" would read back as key K, and "S]x" as section S, because text after
  // the bracket is ignored.
  EXPECT_THROW(ini.WriteString("S", "K", "1\r\n[Evil]"), EIniFileException);
  EXPECT_THROW(ini.WriteString("S", "K=2", "1"), EIniFileException);
  EXPECT_THROW(ini.WriteString("S]x", "K", "1"), EIniFileException);
  EXPECT_THROW(ini.WriteString("", "K", "1"), EIniFileException);
  EXPECT_THROW(ini.WriteString("S", " ", "1"), EIniFileException);
  EXPECT_EQ(ReadFile(path), "[S]\r\nK=1\r\n");
  auto others = strayFiles(dir.path(), "a.ini");
  std::sort(others.begin(), others.end());
  // Both names were made by this test; anything more would be left over from a refused write.
  EXPECT_EQ(others, (std::vector<std::string>{"fifo.ini", "folder.ini"}));
}

// Values written together go in one replacement of the file, or none of them
// does; a file the user made read-only is not replaced, not even by root.
TEST(TIniFile, ValuesWrittenTogetherReplaceTheFileOnceOrNotAtAll) {
  TempDir dir;
  const std::string path = dir.file("a.ini");
  writeBytes(path, "[S]\r\nA=1\r\n");
  TIniFile ini(path);
  ini.BeginUpdate();
  ini.WriteInteger("S", "A", 2);
  ini.WriteString("T", "B", "x");
  // Reads the disk directly and not through ini, to show that the two writes are still held back.
  EXPECT_EQ(ReadFile(path), "[S]\r\nA=1\r\n") << "written before UpdateFile";
  ini.UpdateFile();
  EXPECT_EQ(ReadFile(path), "[S]\r\nA=2\r\n[T]\r\nB=x\r\n");

  ini.BeginUpdate();
  ini.WriteInteger("S", "A", 3);
  // In a batch the bad value does not raise here but at UpdateFile. The valid A=3 queued before it
  // is dropped too, so the file keeps A=2.
  ini.WriteString("S", "K", "1\r\n[Evil]");
  EXPECT_THROW(ini.UpdateFile(), EIniFileException);
  EXPECT_EQ(ReadFile(path), "[S]\r\nA=2\r\n[T]\r\nB=x\r\n");
  // Written at once again after it.
  ini.WriteInteger("S", "A", 4);
  EXPECT_EQ(ini.ReadInteger("S", "A", kDefault), 4);

  ::chmod(path.c_str(), 0444);
  // Tried once as a direct write and once as a batch, because both ways must respect the read-only
  // mode.
  EXPECT_THROW(ini.WriteInteger("S", "A", 5), EIniFileException);
  ini.BeginUpdate();
  ini.WriteInteger("S", "A", 6);
  EXPECT_THROW(ini.UpdateFile(), EIniFileException);
  EXPECT_EQ(ReadFile(path), "[S]\r\nA=4\r\n[T]\r\nB=x\r\n");
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0444));
  EXPECT_EQ(strayFiles(dir.path(), "a.ini"), std::vector<std::string>{});
}

TEST(TIniFile, AReplacedFileKeepsItsPermissionsAndLinks) {
  TempDir dir;
  const std::string path = dir.file("a.ini");
  writeBytes(path, "[S]\r\nK=1\r\n");
  ::chmod(path.c_str(), 0640);
  TIniFile(path).WriteInteger("S", "K", 2);
  // A replacement made from a temporary file would have that file's mode unless the old one is
  // carried over, hence the unusual 0640.
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640));

  // A new file gets the permissions that the user's umask allows.
  const mode_t oldMask = ::umask(022);
  // With the mask set to 022, a request for 0666 ends up as 0644 whatever environment runs the
  // test. The mask belongs to the whole process, so it is put back right after this write.
  TIniFile(dir.file("new.ini")).WriteInteger("S", "K", 2);
  ::umask(oldMask);
  EXPECT_EQ(fs::status(dir.file("new.ini")).permissions(), fs::perms(0644));

  // A settings file linked from elsewhere stays a link; its target changes.
  fs::create_directory(dir.file("real"));
  writeBytes(dir.file("real/target.ini"), "[S]\r\nK=1\r\n");
  fs::create_symlink(dir.file("real/target.ini"), dir.file("link.ini"));
  TIniFile(dir.file("link.ini")).WriteInteger("S", "K", 3);
  // Renaming a new file onto the link's own path would replace the link and leave target.ini at
  // K=1; the write has to follow the link first.
  EXPECT_TRUE(fs::is_symlink(dir.file("link.ini")));
  EXPECT_EQ(ReadFile(dir.file("real/target.ini")), "[S]\r\nK=3\r\n");
}

TEST(TIniFile, BadFilesGiveDefaultsWithoutHanging) {
  TempDir dir;
  // A FIFO with no writer would block a plain open for reading forever.
  ::mkfifo(dir.file("fifo.ini").c_str(), 0644);
  EXPECT_EQ(TIniFile(dir.file("fifo.ini")).ReadInteger("Pos", "Top", kDefault), kDefault);
  fs::create_directory(dir.file("folder.ini"));
  EXPECT_EQ(TIniFile(dir.file("folder.ini")).ReadInteger("Pos", "Top", kDefault), kDefault);
  // This device never reports an end of file, so a loop that reads until the end would not return.
  EXPECT_EQ(TIniFile("/dev/zero").ReadInteger("Pos", "Top", kDefault), kDefault);

  // Far too large for a settings file (sparse, so it costs no disk): not read,
  // and not rewritten either.
  const std::string huge = dir.file("huge.ini");
  writeBytes(huge, "[Pos]\r\nTop=5\r\n");
  // Extends the file to 1 GiB with zeros. It still begins with a valid Top=5, so getting the
  // default shows that it is refused as a whole and not read in part.
  fs::resize_file(huge, std::uintmax_t{1} << 30);
  EXPECT_EQ(TIniFile(huge).ReadInteger("Pos", "Top", kDefault), kDefault);
  EXPECT_THROW(TIniFile(huge).WriteInteger("Pos", "Top", 1), EIniFileException);
  EXPECT_EQ(fs::file_size(huge), std::uintmax_t{1} << 30);
}

TEST(TIniFile, BinaryAndLargeFilesReadAndWriteSafely) {
  TempDir dir;
  // The fixed seed gives the same bytes in every run, so a failure can be repeated.
  std::mt19937 random(4);
  std::string binary(1 << 20, '\0');
  for (char& c : binary) c = static_cast<char>(random() & 0xFF);
  std::string manyLines;
  for (int i = 0; i < 200000; ++i) manyLines += "[s" + std::to_string(i) + "]\nk=" + std::to_string(i) + "\n";
  const std::string oneLine(16 << 20, 'x');  // 16 MiB, no line end

  // The list needs one pointer type for its elements. oneLine is const already, and as_const
  // brings the other two in line with it.
  for (const std::string* content : {&std::as_const(binary), &std::as_const(manyLines), &oneLine}) {
    const std::string path = dir.file("a.ini");
    writeBytes(path, *content);
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadInteger("Pos", "Top", kDefault), kDefault);
    ini.WriteInteger("Pos", "Top", 5);
    EXPECT_EQ(ini.ReadInteger("Pos", "Top", kDefault), 5);
    const std::string after = ReadFile(path);
    // Only the beginning and the end are compared, because a line end may be put in between, as
    // happens after oneLine, which has none.
    EXPECT_EQ(after.compare(0, content->size(), *content), 0) << "the old bytes are kept";
    EXPECT_TRUE(after.ends_with("[Pos]\r\nTop=5\r\n"));
  }
}

}  // namespace
