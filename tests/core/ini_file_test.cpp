/*
 * Pins down how CIniFile parses text, answers typed reads, takes edits and writes itself back as
 * text or to a file. Most tests fill a document with OpenFromString or WriteString after
 * InitEmpty, then compare either a Dump of its linked lists or the text from GetAsString. New
 * sections and keys go to the head of their lists, so dumps and written text come out in the
 * reverse of the order of entry, and many expected strings depend on that. The file tests share a
 * fixture that gives each test its own directory and removes it afterwards.
 */
#include "core/ini_file.h"

#include "core/memory_manager.h"
#include "core/console_capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Sections and keys in list order: "a{y=2,x=1}b{}".
std::string Dump(const CIniFile& ini) {
    // Walks the lists directly instead of using the writer, so it shows entries the writer would
    // skip. Nothing is escaped: a value holding a comma or brace would look like structure in the
    // result.
    std::string out;
    for (IniSection* s = ini.Sections(); s; s = s->next) {
        out += s->name;
        out += "{";
        for (IniKey* k = s->keys; k; k = k->next) {
            out += k->key;
            out += "=";
            out += k->value;
            if (k->next) out += ",";
        }
        out += "}";
    }
    return out;
}

// Uses EXPECT_TRUE because the fatal ASSERT macros need a function that returns void. Even text
// without a section header must make OpenFromString return true.
std::string Parsed(const char* text) {
    CIniFile ini;
    ini.InitEmpty();
    EXPECT_TRUE(ini.OpenFromString(text));
    return Dump(ini);
}

// GetAsString hands its buffer to the caller, so the text is copied before the buffer goes back to
// MemoryManager. The parameter is not const because the call can also save the document, as
// FailedWriteKeepsTheDocumentDirty shows.
std::string AsString(CIniFile& ini) {
    char* text = ini.GetAsString();
    std::string out = text ? text : "<null>";
    MemoryManager::Free(text);
    return out;
}

// Binary mode keeps the "\r\n" line ends as stored, which the flush test compares exactly. A file
// that cannot be opened gives an empty string.
std::string ReadWhole(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class IniFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name together keep test processes that run at the same time out
        // of each other's files.
        m_dir = fs::temp_directory_path() /
                ("pw_ini_" + std::to_string(getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left if it ended before
        // TearDown.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

}  // namespace

// An unquoted value stops at ';' and loses the spaces before it, so x is "1". Inside quotes the
// ';' is kept, so y is "q;r".
TEST(IniParse, CommentsQuotesAndByteOrderMark) {
    EXPECT_EQ(Parsed("\xEF\xBB\xBF; settings\n[a]\nx = 1 ; note\ny= \"q;r\"\n"), "a{y=q;r,x=1}");
}

TEST(IniParse, Table) {
    // Each row is parsed into a fresh document. "k=" followed by a line end drops the key, while
    // "k=" at the very end of the text, or a quoted empty value, keeps it as empty. In the last
    // row x=3 replaces x=1 where it stands and z goes to the head, so section a reads z, y, x; the
    // reopened section also keeps its place behind b.
    struct Case {
        const char* text;
        const char* dump;
    } cases[] = {
        {"", ""},
        {"k=1\nx=2\n", ""},                               // no section header at all
        {"k=1\n[a]\nx=1", "a{x=1}"},                      // keys before the first header are ignored
        {"[a]\nk=\nx=2", "a{x=2}"},                       // nothing after '=' on its line
        {"[a]\nk= ; gone\nx=2", "a{x=2}"},
        {"[a]\nk=   \t\r\nx=2", "a{x=2}"},
        {"[a]\nk=v", "a{k=v}"},                           // last line without a line end
        {"[a]\nk=", "a{k=}"},
        {"[a]\nx=1\ny=2\n", "a{y=2,x=1}"},                // reverse file order
        {"[a]\nk=v\n[b]\nm=n", "b{m=n}a{k=v}"},
        {"[a]\r\nx=1\r\ny=\"2\"\r\n", "a{y=2,x=1}"},
        {"[a]\n  k  =v", "a{k=v}"},
        {"[a]\nk#=v", "a{k=v}"},                          // comment characters before '=' are trimmed
        {"[a]\nk = v w  \t# c", "a{k=v w}"},
        {"[a]\nk = v;w", "a{k=v}"},
        {"[a]\nk=a=b", "a{k=a=b}"},
        {"[a]\nk='it''s'\nx=1", "a{x=1,k=it}"},           // the rest of the line after the quote is skipped
        {"[a]\nk=\"v\" junk\nx=1", "a{x=1,k=v}"},
        {"[a]\nk=\"unterminated\nx=1", "a{x=1,k=unterminated}"},
        {"[a]\nk=\"  padded  \"", "a{k=  padded  }"},
        {"[a]\nk=\"\"", "a{k=}"},
        {"[a]\nk='say \"hi\"'", "a{k=say \"hi\"}"},
        {"[a]\nk=\"it's\"", "a{k=it's}"},
        {"[a]\n# c\n\n; c\n\tx=1\n", "a{x=1}"},
        {"[a]\nnoequals", "a{}"},
        {"[a]\njunk\nk=v", "a{junk\nk=v}"},                // line ends do not end the search for '='
        {"[a", ""},
        {"[a]\n[b", "a{}"},
        {"[ a b ]\nk=v", " a b {k=v}"},
        {"[]\nk=v", "{k=v}"},
        {"[Options]\nk=1\n[options]\nk=2", "options{k=2}Options{k=1}"},
        {"junk [a] more\nk=v", "a{more\nk=v}"},
        {"\xEF\xBB\xBF[a]\nk=1", "a{k=1}"},
        {"\xEF\xBB[a]\nk=1", "a{k=1}"},
        {"[a]\nx=1\nx=2", "a{x=2}"},                      // a repeated key replaces the value
        {"[a]\nx=1\ny=1\n[b]\n[a]\nx=3\nz=4", "b{}a{z=4,y=1,x=3}"},  // a repeated header continues
    };
    // The input text is printed on failure because several rows expect the same dump, which alone
    // would not tell them apart.
    for (const Case& c : cases) EXPECT_EQ(Parsed(c.text), c.dump) << "text: " << c.text;
}

// The default is returned only when the section or key is not found. Text that is present but not
// a number is still converted, as far as its leading characters allow.
TEST(IniParse, ReadersAndDefaults) {
    CIniFile ini;
    ini.InitEmpty();
    ASSERT_TRUE(ini.OpenFromString(
        "[n]\ni=42\nj= -7x\nk=abc\nbig=99999999999\nneg=-99999999999\nf=1.5\ng=1e300\nh=-2.25e1\n"));
    struct IntCase {
        const char* key;
        int expected;
    } ints[] = {{"i", 42}, {"j", -7}, {"k", 0}, {"big", INT_MAX}, {"neg", INT_MIN}, {"missing", 123}};
    // The default of 123 differs from 0 on purpose: "abc" must read as 0, which shows it was
    // converted and not treated as missing. "-7x" stops at the x and gives -7, and numbers too
    // large for an int settle at INT_MAX or INT_MIN.
    for (const IntCase& c : ints) EXPECT_EQ(ini.ReadInt("n", c.key, 123), c.expected) << c.key;
    EXPECT_EQ(ini.ReadInt("nosection", "i", 5), 5);
    EXPECT_FLOAT_EQ(ini.ReadFloat("n", "f", 0), 1.5f);
    EXPECT_FLOAT_EQ(ini.ReadFloat("n", "h", 0), -22.5f);
    // 1e300 is far above the largest float, about 3.4e38, so the result is infinity.
    EXPECT_TRUE(std::isinf(ini.ReadFloat("n", "g", 0)));
    EXPECT_FLOAT_EQ(ini.ReadFloat("n", "zz", 2.5f), 2.5f);
    EXPECT_STREQ(ini.ReadString("n", "i", "d"), "42");
    EXPECT_STREQ(ini.ReadString("n", "I", "d"), "d");  // names are case-sensitive
    // A null section name counts as not found, so the default comes back unchanged, even when it
    // is null itself.
    EXPECT_EQ(ini.ReadString(nullptr, "i", nullptr), nullptr);
    EXPECT_EQ(ini.FindKey("n", nullptr), nullptr);
}

// Reading puts each new entry at the head and writing starts from the head, so one pass turns a, b
// into b, a and x, y into y, x. The second pass turns both back.
TEST(IniWrite, OrderReversesAndRestores) {
    CIniFile ini;
    ini.InitEmpty();
    ASSERT_TRUE(ini.OpenFromString("[a]\nx=1\ny=2\n[b]\nm=n\n"));
    const std::string once = AsString(ini);
    EXPECT_EQ(once, "[b]\r\nm=\"n\"\r\n[a]\r\ny=\"2\"\r\nx=\"1\"\r\n");
    CIniFile again;
    again.InitEmpty();
    ASSERT_TRUE(again.OpenFromString(once.c_str()));
    EXPECT_EQ(AsString(again), "[a]\r\nx=\"1\"\r\ny=\"2\"\r\n[b]\r\nm=\"n\"\r\n");
}

TEST(IniWrite, WriteDeleteAndQuoting) {
    CIniFile ini;
    ini.InitEmpty();
    EXPECT_FALSE(ini.IsDirty());
    // A missing section or key name is refused, whereas a null value further down is accepted and
    // stored as an empty string.
    EXPECT_FALSE(ini.WriteString(nullptr, "k", "v"));
    EXPECT_FALSE(ini.WriteString("s", nullptr, "v"));
    EXPECT_TRUE(ini.WriteString("s", "plain", "v"));
    EXPECT_TRUE(ini.IsDirty());
    EXPECT_TRUE(ini.WriteString("s", "dq", "say \"hi\""));
    EXPECT_TRUE(ini.WriteString("s", "sq", "it's"));
    EXPECT_TRUE(ini.WriteString("s", "empty", nullptr));
    EXPECT_TRUE(ini.WriteString("t", "plain", "w"));
    EXPECT_TRUE(ini.WriteString("s", "plain", "v2"));  // replaces in place
    // Section t was created last, so it is written first. Key plain stays at the end although it
    // was written again, because replacing a value does not move its key. Values go in double
    // quotes unless they contain one, in which case single quotes are used.
    EXPECT_EQ(AsString(ini),
              "[t]\r\nplain=\"w\"\r\n"
              "[s]\r\nempty=\"\"\r\nsq=\"it's\"\r\ndq='say \"hi\"'\r\nplain=\"v2\"\r\n");

    // A delete reports whether it found something, so repeating it, or naming an unknown or null
    // section, returns false.
    EXPECT_TRUE(ini.DeleteKey("s", "dq"));
    EXPECT_FALSE(ini.DeleteKey("s", "dq"));
    EXPECT_FALSE(ini.DeleteKey("nope", "x"));
    EXPECT_TRUE(ini.DeleteSection("t"));
    EXPECT_FALSE(ini.DeleteSection("t"));
    EXPECT_FALSE(ini.DeleteSection(nullptr));
    EXPECT_EQ(Dump(ini), "s{empty=,sq=it's,plain=v2}");
    // The section name SYSTEM_COMMAND is reserved: WriteString takes it as a command and creates
    // no section. The file tests use it to flush.
    EXPECT_TRUE(ini.WriteString("SYSTEM_COMMAND", "anything", "x"));  // accepted, changes nothing
    EXPECT_EQ(ini.FindSection("SYSTEM_COMMAND"), nullptr);
}

TEST(IniWrite, UnrepresentableEntriesStayInMemoryAndAreReported) {
    // None of these entries would survive a read. Quoted values have no escape, so one holding
    // both kinds of quote cannot be enclosed; a line end would cut an entry short; '=' would end
    // the key early; blanks and comment characters at the edges of a key are trimmed; a leading
    // '[' would start a header; and ']' would close a section name too soon.
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"s", "both", "it's \"x\""},
        {"s", "cr", "a\rb"},
        {"s", "lf", "a\nb"},
        {"s", "a=b", "v"},
        {"s", "k\n", "v"},
        {"s", " lead", "v"},
        {"s", "trail\t", "v"},
        {"s", "#hash", "v"},
        {"s", ";semi", "v"},
        {"s", "[brk", "v"},
        {"s", "end;", "v"},
        {"a]b", "k", "v"},
        {"a\nb", "k", "v"},
    };
    for (const Case& c : cases) {
        CIniFile ini;
        ini.InitEmpty();
        ASSERT_TRUE(ini.WriteString(c.section, c.key, c.value));
        // A plain entry written after the bad one shows that skipping one entry does not stop the
        // rest.
        ASSERT_TRUE(ini.WriteString("ok", "k", "v"));
        // Capturing starts after both writes, so the message found below was logged while the text
        // was being built and not by WriteString.
        CaptureErrors log;
        const std::string text = AsString(ini);
        // A section name that cannot be written takes its keys with it, header included. A bad key
        // or value leaves the section's bare header behind, hence "[s]" in the first expected
        // text.
        const bool sectionOk = std::strcmp(c.section, "s") == 0;
        EXPECT_EQ(text, sectionOk ? "[ok]\r\nk=\"v\"\r\n[s]\r\n" : "[ok]\r\nk=\"v\"\r\n") << c.key;
        EXPECT_NE(log.Text().find("left out"), std::string::npos) << c.key;
        EXPECT_STREQ(ini.ReadString(c.section, c.key, nullptr), c.value);
    }
}

// Keys and values drawn from an alphabet rich in the characters the format treats specially.
TEST(IniWrite, RandomDocumentsRoundTrip) {
    const std::string alphabet = "ab \t\"'=[]#;\r\nxyz";
    // The fixed seed makes a failure repeatable. Using rng() with a modulo instead of the standard
    // distributions keeps the documents the same across libraries, because only the engine's
    // sequence is fixed by the standard.
    std::mt19937 rng(12345);
    auto randomText = [&](int maxLen) {
        std::string s;
        // The length runs from 0 to maxLen inclusive, so empty sections, keys and values occur as
        // well.
        const int n = static_cast<int>(rng() % static_cast<unsigned>(maxLen + 1));
        for (int i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
        return s;
    };
    // What the reader gives back for a written entry is exactly the entry, unless the
    // entry cannot be written at all.
    auto sectionOk = [](const std::string& s) { return s.find_first_of("]\r\n") == std::string::npos; };
    // An empty key can be written and read. Inside a key '#', ';' and '[' do no harm: "a#b"
    // survives while "a#" would come back as "a".
    auto keyOk = [](const std::string& k) {
        if (k.find_first_of("=\r\n") != std::string::npos) return false;
        if (k.empty()) return true;
        const std::string edge = " \t#;";
        return edge.find(k.front()) == std::string::npos && k.front() != '[' && edge.find(k.back()) == std::string::npos;
    };
    // One kind of quote is fine since the writer can enclose the value in the other; only a value
    // with both is lost.
    auto valueOk = [](const std::string& v) {
        if (v.find_first_of("\r\n") != std::string::npos) return false;
        return v.find('"') == std::string::npos || v.find('\'') == std::string::npos;
    };

    int written = 0, leftOut = 0;
    for (int round = 0; round < 300; ++round) {
        std::map<std::pair<std::string, std::string>, std::string> model;
        CIniFile a;
        a.InitEmpty();
        const int entries = 1 + static_cast<int>(rng() % 12);
        for (int i = 0; i < entries; ++i) {
            // Few section names so that sections collect several keys.
            std::string section = rng() % 3 ? std::string(1, "pq"[rng() % 2]) : randomText(4);
            // A quarter of the keys are "k" plus the entry number, which can always be written.
            // Random keys may repeat within a section.
            std::string key = rng() % 4 ? randomText(6) : std::string("k") + std::to_string(i);
            std::string value = randomText(10);
            ASSERT_TRUE(a.WriteString(section.c_str(), key.c_str(), value.c_str()));
            // Assigning overwrites an earlier value under the same names, just as WriteString
            // does, so the last write decides whether the entry is expected in the text.
            model[{section, key}] = value;
        }
        std::string text;
        {
            CaptureErrors log;
            text = AsString(a);
        }
        CIniFile b;
        b.InitEmpty();
        ASSERT_TRUE(b.OpenFromString(text.c_str()));
        int expectedKeys = 0;
        for (const auto& [where, value] : model) {
            const bool ok = sectionOk(where.first) && keyOk(where.second) && valueOk(value);
            // The null default tells an entry that is missing from one stored with an empty value,
            // which comes back as "".
            const char* got = b.ReadString(where.first.c_str(), where.second.c_str(), nullptr);
            if (ok) {
                ++expectedKeys;
                ASSERT_NE(got, nullptr) << "lost [" << where.first << "] " << where.second << "\n" << text;
                EXPECT_EQ(std::string(got), value) << text;
            } else {
                EXPECT_EQ(got, nullptr) << text;
            }
            (ok ? written : leftOut)++;
        }
        // Looking entries up by name cannot reveal extra ones, such as a fragment of a badly
        // written entry read as a key of its own. Counting all keys does.
        int keysInB = 0;
        for (IniSection* s = b.Sections(); s; s = s->next)
            for (IniKey* k = s->keys; k; k = k->next) ++keysInB;
        EXPECT_EQ(keysInB, expectedKeys) << text;
        // Reading reverses the lists, so writing the copy and reading that once more gives
        // the first text again.
        CIniFile c;
        c.InitEmpty();
        const std::string text2 = AsString(b);
        ASSERT_TRUE(c.OpenFromString(text2.c_str()));
        EXPECT_EQ(AsString(c), text);
    }
    // The alphabet must exercise both outcomes.
    EXPECT_GT(written, 300);
    EXPECT_GT(leftOut, 300);
}

TEST_F(IniFiles, LoadFromFileEitherWay) {
    const fs::path p = m_dir / "options.ini";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the constructor reads the file.
    std::ofstream(p, std::ios::binary) << "[a]\nx=1\n[b]\ny=\"2\"\n";
    for (bool load : {true, false}) {
        // The document is loaded whichever flag is passed, and loading does not count as a change.
        CIniFile ini(p.c_str(), load);
        EXPECT_EQ(Dump(ini), "b{y=2}a{x=1}") << load;
        EXPECT_STREQ(ini.Path(), p.c_str());
        EXPECT_FALSE(ini.IsDirty());
    }
}

// A missing file leaves the document empty and is reported by Parse returning false, as is having
// no path at all.
TEST_F(IniFiles, MissingFile) {
    const fs::path p = m_dir / "none.ini";
    CIniFile ini(p.c_str(), true);
    EXPECT_EQ(Dump(ini), "");
    EXPECT_FALSE(ini.Parse());
    CIniFile noPath;
    noPath.InitEmpty();
    EXPECT_FALSE(noPath.Parse());
    // A document without a path never writes a file.
    EXPECT_TRUE(noPath.WriteString("SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW"));
    EXPECT_FALSE(fs::exists(p));
}

// A flush is the reserved SYSTEM_COMMAND write with INI_FILE_FLUSH and NOW. It returns true even
// when the document is clean and nothing is written.
TEST_F(IniFiles, FlushWritesOnlyAfterAChange) {
    const fs::path p = m_dir / "sub" / "dir" / "save.ini";  // folders are created on the way
    CIniFile ini(p.c_str(), true);
    EXPECT_TRUE(ini.WriteString("SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW"));
    EXPECT_FALSE(fs::exists(p));  // nothing changed yet

    ASSERT_TRUE(ini.WriteString("s", "k", "v"));
    ASSERT_TRUE(ini.WriteString("SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW"));
    EXPECT_EQ(ReadWhole(p), "[s]\r\nk=\"v\"\r\n");
    EXPECT_FALSE(ini.IsDirty());

    // With the file gone, any write would show by bringing it back. The document is clean after
    // the previous flush, so none may happen.
    fs::remove(p);
    ASSERT_TRUE(ini.WriteString("SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW"));
    EXPECT_FALSE(fs::exists(p));
    ASSERT_TRUE(ini.WriteString("SYSTEM_COMMAND", "INI_FILE_FLUSH", "LATER"));
    EXPECT_FALSE(fs::exists(p));

    // Deleting a key makes the document dirty again. The emptied section remains and is written as
    // a bare header.
    ASSERT_TRUE(ini.DeleteKey("s", "k"));
    ASSERT_TRUE(ini.WriteString("SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW"));
    EXPECT_EQ(ReadWhole(p), "[s]\r\n");

    CIniFile back(p.c_str(), false);
    EXPECT_EQ(Dump(back), "s{}");
}

TEST_F(IniFiles, FailedWriteKeepsTheDocumentDirty) {
    // A regular file standing where a folder is needed makes creating the path fail whatever
    // rights the test runs with, unlike a read-only directory, which would not stop root.
    const fs::path blocker = m_dir / "file";
    std::ofstream(blocker) << "x";
    const fs::path p = blocker / "save.ini";  // its folder is a file
    CIniFile ini(p.c_str(), false);
    ASSERT_TRUE(ini.WriteString("s", "k", "v"));
    // The change is already made when capturing starts, so the logged error comes from GetAsString
    // trying to save. The text must still be returned.
    CaptureErrors log;
    EXPECT_EQ(AsString(ini), "[s]\r\nk=\"v\"\r\n");
    // The flag has to survive the failed save: flushing a clean document writes nothing, so
    // clearing it would lose the change.
    EXPECT_TRUE(ini.IsDirty());
    EXPECT_FALSE(log.Text().empty());
}
