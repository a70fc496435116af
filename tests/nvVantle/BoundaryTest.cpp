// The plug-in as the main library sees it: opened by path, reached through its
// two exports, its source owned and destroyed by the caller.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "service_engine/pictures/IFrameSource.h"
#include "tests/nvVantle/PluginMedia.h"
#include "tests/nvVantle/PluginTestHost.h"

namespace vantle::test {
namespace {

// Holds what read_elf_tables collects from one 64-bit ELF file.
struct ElfTables {
    std::set<std::string> exported;     // defined global and weak dynamic symbols
    std::set<std::string> needed;       // DT_NEEDED
    std::vector<std::string> symbols;   // the full symbol table, local ones too
};

// Loads the whole file into memory and copies the header, the section headers, symbols and dynamic
// entries out of it in host byte order. Every read goes through at, which throws "truncated ELF
// file" rather than reading past the end. For each section, sh_link picks the string table whose
// offset is the base for the names.
ElfTables read_elf_tables(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto at = [&](std::size_t offset, std::size_t size) -> const char* {
        // Bounding offset first and then comparing size with the bytes that are left avoids an
        // overflowing sum. For a 100-byte file, offset 96 with size 8 throws, while offset 100
        // with size 0 is allowed.
        if (offset > bytes.size() || size > bytes.size() - offset) throw std::runtime_error("truncated ELF file");
        return bytes.data() + offset;
    };
    // Reads a NUL-terminated name at offset, capped at the end of the file, so a name without a
    // terminator stops at the last byte.
    auto text = [&](std::size_t offset) {
        const char* start = at(offset, 0);
        return std::string(start, strnlen(start, bytes.size() - offset));
    };
    Elf64_Ehdr header;
    std::memcpy(&header, at(0, sizeof header), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        throw std::runtime_error("not a 64-bit ELF file");
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    for (std::size_t i = 0; i < sections.size(); ++i)
        std::memcpy(&sections[i], at(header.e_shoff + i * header.e_shentsize, sizeof(Elf64_Shdr)), sizeof(Elf64_Shdr));

    ElfTables tables;
    for (const Elf64_Shdr& section : sections) {
        // Sections whose sh_link points past the section table are skipped, so
        // sections[section.sh_link] never indexes out of range.
        if (section.sh_link >= sections.size()) continue;
        const std::size_t strings = sections[section.sh_link].sh_offset;
        if (section.sh_type == SHT_DYNSYM || section.sh_type == SHT_SYMTAB) {
            // The entry count is sh_size divided by the record size; a trailing partial record is
            // ignored.
            for (std::size_t i = 0; i < section.sh_size / sizeof(Elf64_Sym); ++i) {
                Elf64_Sym symbol;
                std::memcpy(&symbol, at(section.sh_offset + i * sizeof symbol, sizeof symbol), sizeof symbol);
                const std::string name = text(strings + symbol.st_name);
                // Every static symbol table name is kept, local ones too. This is the only place
                // that fills symbols, so a stripped library leaves symbols empty.
                if (section.sh_type == SHT_SYMTAB) {
                    tables.symbols.push_back(name);
                    continue;
                }
                const int binding = ELF64_ST_BIND(symbol.st_info);
                // Only symbols defined in this file, global or weak, count as exports. Imported
                // (SHN_UNDEF) and local symbols are left out.
                if (symbol.st_shndx != SHN_UNDEF && (binding == STB_GLOBAL || binding == STB_WEAK))
                    tables.exported.insert(name);
            }
        } else if (section.sh_type == SHT_DYNAMIC) {
            for (std::size_t i = 0; i < section.sh_size / sizeof(Elf64_Dyn); ++i) {
                Elf64_Dyn entry;
                std::memcpy(&entry, at(section.sh_offset + i * sizeof entry, sizeof entry), sizeof entry);
                if (entry.d_tag == DT_NEEDED) tables.needed.insert(text(strings + entry.d_un.d_val));
            }
        }
    }
    return tables;
}

TEST(NvVantleBoundary, OnlyTheTwoExportsLeaveAndNoDriverIsLinked) {
    const ElfTables tables = read_elf_tables(VANTLE_NVVANTLE_LIBRARY);
    // The set comparison fails on any extra export as well as on a missing one.
    EXPECT_EQ(tables.exported, (std::set<std::string>{"NvOptimusEnablementCuda", "new_nvFrameSource"}));
    // The driver is opened at run time, so a machine without it still loads
    // the plug-in.
    for (const std::string& lib : tables.needed)
        for (const char* driver : {"libcuda", "libnvcuvid", "libcudart"})
            EXPECT_EQ(lib.find(driver), std::string::npos) << lib;
    NvVantlePlugin& plugin = nvvantle_plugin();
    ASSERT_NE(plugin.optimus, nullptr);
    // The plug-in's optimus export must read as 1.
    EXPECT_EQ(*plugin.optimus, 1u);
    EXPECT_NE(plugin.new_source, nullptr);

    // The shared code inside logs to the handed logger: no process logger of
    // its own is linked in.
    if (tables.symbols.empty()) GTEST_SKIP() << "the library is stripped";
    for (const std::string& name : tables.symbols)
        for (const char* own_logger : {"get_logger", "make_logger"})
            EXPECT_EQ(name.find(own_logger), std::string::npos) << name;
}

class NvVantleSource : public ::testing::Test {
protected:
    // Resets the fake driver so that device or failure settings from one test do not carry into
    // the next.
    void SetUp() override { fake.reset(); }
    NvVantlePlugin& plugin = nvvantle_plugin();
    FakeCuda& fake = fake_cuda();
};

// Ignores every event. It exists so that its lifetime can be watched through a weak_ptr.
struct QuietSink : IFrameSourceEventSink {
    void OnFrameDropped() override {}
    void OnSourceFinished() override {}
    void OnFrameAvailable() override {}
};

TEST_F(NvVantleSource, TheCallerOwnsTheSourceAndDestroysItThroughTheInterface) {
    // A null path and a null logger give no source.
    EXPECT_EQ(plugin.new_source(nullptr, nullptr), nullptr);

    CapturingLogger logger;
    std::shared_ptr<IFrameSource> source(plugin.new_source("/media/clip_qs5x9a1.78.mp4", &logger));
    ASSERT_NE(source, nullptr);
    // The wrap connected the source's link to its owner.
    std::shared_ptr<WorkEngineHost> self = source->shared_from_this();
    // Both pointers are compared as WorkEngineHost*, so the check holds whatever the offset of
    // that base is.
    EXPECT_EQ(self.get(), static_cast<WorkEngineHost*>(source.get()));
    // Dropping this extra reference leaves source as the only owner, so its reset below destroys
    // the object.
    self.reset();

    std::wstring path;
    EXPECT_EQ(source->GetPath(path), Results::Completion);
    EXPECT_EQ(path, L"/media/clip_qs5x9a1.78.mp4");

    auto sink = std::make_shared<QuietSink>();
    auto cache = std::make_shared<FakeFileCache>(L"/nonexistent/clip.mp4");
    std::weak_ptr<QuietSink> sink_seen = sink;
    EXPECT_EQ(source->SetEventSink(sink), Results::Completion);
    // The load fails with FileNotFound, yet the source keeps the sink and the cache. The sink
    // stays alive after the test drops its own pointer, and the cache has more than one owner.
    EXPECT_EQ(source->Load(cache), Results::FileNotFound);
    sink.reset();
    EXPECT_FALSE(sink_seen.expired());
    EXPECT_GT(cache.use_count(), 1);

    // Destruction runs the plug-in's own destructor: what the source part
    // and the interface part held is let go.
    source.reset();
    EXPECT_TRUE(sink_seen.expired());
    // A count back at 1 shows the destroyed source let go of its cache reference.
    EXPECT_EQ(cache.use_count(), 1);
}

TEST_F(NvVantleSource, LinesGoToTheLoggerOfTheLatestCallAndANullLoggerDropsThem) {
    // Without a device every load of a file logs the driver's refusals.
    fake.set_devices(nullptr, 0);
    const std::string clip = plugin_clip("h264.mp4");
    CapturingLogger first, second;
    std::shared_ptr<IFrameSource> a(plugin.new_source(clip.c_str(), &first));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Load(nullptr), Results::Failure);
    const auto first_lines = first.Lines();
    ASSERT_FALSE(first_lines.empty());
    EXPECT_EQ(first_lines[0].level, Critical);
    // rfind with position 0 returning 0 means the text starts with this prefix; the line number
    // after it is not fixed.
    EXPECT_EQ(first_lines[0].text.rfind("CUDA driver API error CUDA_ERROR_NO_DEVICE at line ", 0), 0u)
        << first_lines[0].text;
    // Each line is written out before the statement that made it ends.
    EXPECT_EQ(first.Flushes(), static_cast<int>(first_lines.size()));

    std::shared_ptr<IFrameSource> b(plugin.new_source(clip.c_str(), &second));
    EXPECT_EQ(a->Load(nullptr), Results::Failure);
    EXPECT_EQ(b->Load(nullptr), Results::Failure);
    // Once b exists, a's lines go to the second logger as well, so the first logger does not grow
    // and the second gets the lines of both loads.
    EXPECT_EQ(first.Lines().size(), first_lines.size());
    EXPECT_EQ(second.Lines().size(), 2 * first_lines.size());

    std::shared_ptr<IFrameSource> c(plugin.new_source(clip.c_str(), nullptr));
    EXPECT_EQ(a->Load(nullptr), Results::Failure);
    EXPECT_EQ(c->Load(nullptr), Results::Failure);
    // A source created with a null logger leaves no logger in place, so the lines of both loads
    // are dropped and neither capture grows.
    EXPECT_EQ(first.Lines().size(), first_lines.size());
    EXPECT_EQ(second.Lines().size(), 2 * first_lines.size());
}

}  // namespace
}  // namespace vantle::test
