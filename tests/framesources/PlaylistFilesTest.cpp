/*
 * Tests reading and writing playlists as text files, one path per line, through make_playlist,
 * LoadFromFile and SaveToFile. The TextPlaylist fixture builds on the folder helpers of
 * test::MediaFolder. Its Load makes a fresh kind-0 playlist and loads one file into it. Its Bytes
 * reads a file back unchanged, so saved output can be checked byte for byte. Further tests check
 * the thread cost of loading video lines, the turning away of non-regular files and of paths
 * holding a NUL, and the skipping, during play, of a video entry whose file is gone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "service_engine/core/StringHelpers.h"
#include "service_engine/framesources/FrameSourceFactory.h"
#include "service_engine/framesources/Playlist.h"
#include "tests/framesources/PlaylistTestSupport.h"
#include "tests/framesources/StillTestSupport.h"
#include "tests/support/ClipMaker.h"

namespace vantle {
namespace {

// Counts the entries under /proc/self/task, one per thread of this process on Linux, so a test can
// compare thread counts before and after a load.
std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

class TextPlaylist : public test::MediaFolder {
protected:
    // Always returns the playlist, even when loading gave the expected failure, so tests can still
    // query it; a wrong result in either call is recorded by EXPECT without stopping the test.
    std::shared_ptr<IPlaylist> Load(const std::string& path, Results expected = Results::Completion) {
        std::shared_ptr<IPlaylist> playlist;
        EXPECT_EQ(make_playlist(0, nullptr, playlist), Results::Completion);
        EXPECT_EQ(playlist->LoadFromFile(utf8_to_wide(path)), expected);
        return playlist;
    }
    // Binary mode keeps CRLF line endings exactly as written, so saved files can be compared byte
    // for byte.
    std::string Bytes(const std::string& path) {
        std::ifstream in(path_from_wide(utf8_to_wide(path)), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(TextPlaylist, RoundTripsPathsWithNonAsciiCharacters) {
    const std::string a = Picture("Grüße.png");
    const std::string b = Picture("東京 夜景_qs5x9a1.78.jpg");
    const std::string c = Picture("plain.png");
    const std::string list = Dir() + "/show.m3u";
    // Mixed endings: CRLF after the first line, LF after the second and none after the last; all
    // three lines must load.
    WriteText(list, a + "\r\n" + b + "\n" + c);
    auto loaded = Load(list);
    const std::vector<std::wstring> expected{utf8_to_wide(a), utf8_to_wide(b), utf8_to_wide(c)};
    EXPECT_EQ(test::entry_paths(*loaded), expected);
    // Loading a file turns looping on.
    bool loop = false;
    loaded->GetLoop(loop);
    EXPECT_TRUE(loop);

    const std::string saved = Dir() + "/saved ☃.m3u";
    ASSERT_EQ(loaded->SaveToFile(utf8_to_wide(saved)), Results::Completion);
    // Saving ends every line with CRLF, the last one included, whatever endings were read.
    EXPECT_EQ(Bytes(saved), a + "\r\n" + b + "\r\n" + c + "\r\n");
    EXPECT_EQ(test::entry_paths(*Load(saved)), expected);
}

TEST_F(TextPlaylist, RelativeLinesAreTakenFromThePlaylistsFolder) {
    // Relative lines resolve against lists/, where show.m3u sits, not against the working
    // directory.
    std::filesystem::create_directories(dir_ / "lists" / "clips");
    Picture("lists/clips/a.png");
    Picture("lists/b.png");
    const std::string list = Dir() + "/lists/show.m3u";
    // Blank lines, padding, a byte-order mark and lines that give no source.
    WriteText(list, "\xEF\xBB\xBF  clips/a.png \t\r\n\r\n\n  \nb.png\r\nmissing.png\r\nclip.mp4\r\n#EXTM3U\r\n");
    // Only the two existing pictures survive: padding is trimmed, and missing.png, the
    // never-created clip.mp4 and the #EXTM3U line give no entry.
    EXPECT_EQ(test::entry_paths(*Load(list)), (std::vector<std::wstring>{utf8_to_wide(Dir() + "/lists/clips/a.png"),
                                                              utf8_to_wide(Dir() + "/lists/b.png")}));
}

// Bytes that do not form UTF-8 become one wide character each, so the single-byte line matches the
// picture whose name was written as UTF-8.
TEST_F(TextPlaylist, NonUtf8BytesReadOneCharacterPerByte) {
    const std::string cafe = Picture("café.png");  // stored as UTF-8
    const std::string list = Dir() + "/latin.m3u";
    WriteText(list, "caf\xE9.png\r\n");  // the same name in single-byte text
    EXPECT_EQ(test::entry_paths(*Load(list)), std::vector<std::wstring>{utf8_to_wide(cafe)});
}

TEST_F(TextPlaylist, MissingAndEmptyFiles) {
    // Load still hands back the playlist after FileNotFound, so its loop flag can be checked; it
    // keeps its default of false.
    auto missing = Load(Dir() + "/none.m3u", Results::FileNotFound);
    bool loop = true;
    missing->GetLoop(loop);
    EXPECT_FALSE(loop);

    const std::string empty = Dir() + "/empty.m3u";
    WriteText(empty, "nothing here\r\n");
    auto playlist = Load(empty);
    EXPECT_TRUE(test::entry_paths(*playlist).empty());
    playlist->GetLoop(loop);
    EXPECT_TRUE(loop) << "set even when no line gave a source";
}

TEST_F(TextPlaylist, AFailedSaveKeepsTheOldFile) {
    const std::string list = Dir() + "/keep.m3u";
    WriteText(list, "old\r\n");
    std::shared_ptr<IPlaylist> playlist;
    make_playlist(0, nullptr, playlist);
    // A path inside a folder that does not exist fails outright.
    EXPECT_EQ(playlist->SaveToFile(utf8_to_wide(Dir() + "/no/such/folder/x.m3u")), Results::Failure);
    // With write permission taken from the folder, saving over keep.m3u must fail; permissions are
    // restored before any assertion so the folder can still be cleaned up.
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const Results r = playlist->SaveToFile(utf8_to_wide(list));
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
    // Folder permissions do not stop the root user, so there the save may succeed; the empty
    // playlist then leaves an empty file, which is why the expected bytes depend on r.
    if (::geteuid() != 0) {
        EXPECT_EQ(r, Results::Failure);
    }
    EXPECT_EQ(Bytes(list), r == Results::Failure ? "old\r\n" : "");
}

// Every video line of a playlist arrives from the factory with a decoder and
// its threads; only the current entry may keep them, or a long playlist of
// one clip takes thousands of threads and gigabytes.
TEST_F(TextPlaylist, ManyVideoLinesKeepTheThreadCountBounded) {
    const std::string clip = Dir() + "/tiny.mp4";
    auto args = test::pattern("32x32", 25, 5);
    args.insert(args.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
    ASSERT_TRUE(test::make_clip(clip, args));
    std::string text;
    // Eight lines naming the same clip, each of which becomes its own video entry.
    for (int i = 0; i < 8; ++i) text += "tiny.mp4\r\n";
    const std::string list = Dir() + "/many.m3u";
    WriteText(list, text);

    const std::size_t before = thread_count();
    auto playlist = Load(list);
    EXPECT_EQ(test::entry_paths(*playlist).size(), 8u);
    // A margin of two threads over the baseline fails if several of the eight entries keep decoder
    // threads once loading is done.
    EXPECT_LE(thread_count(), before + 2) << "threads left behind by the entries waiting their turn";
}

// A FIFO never ends and a device never stops: lines naming them give no entry
// at once instead of holding the loader.
TEST_F(TextPlaylist, LinesNamingNoRegularFileGiveNoEntry) {
    // mkfifo makes named pipes, one with a video and one with a picture extension; opening either
    // for reading would wait for a writer.
    for (const char* name : {"fifo.mp4", "fifo.png"}) ASSERT_EQ(mkfifo((dir_ / name).c_str(), 0600), 0) << name;
    const std::string picture = Picture("real.png");
    const std::string list = Dir() + "/pipes.m3u";
    // /dev/zero is a character device whose reads never run out.
    WriteText(list, "fifo.mp4\r\nfifo.png\r\n/dev/zero\r\nreal.png\r\n");
    EXPECT_EQ(test::entry_paths(*Load(list)), std::vector<std::wstring>{utf8_to_wide(picture)});
}

// A video entry whose file went away after it was added ends, and the next
// entry plays instead of the playlist stalling on it.
TEST_F(TextPlaylist, AVideoEntryWhoseFileWentAwayIsSkipped) {
    const std::string clip = Dir() + "/gone.mp4";
    auto args = test::pattern("32x32", 25, 5);
    args.insert(args.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
    ASSERT_TRUE(test::make_clip(clip, args));
    std::shared_ptr<IPlaylist> playlist;
    ASSERT_EQ(make_playlist(0, nullptr, playlist), Results::Completion);
    std::uint32_t count = 0;
    for (const std::string& path : {clip, Picture("next.png")}) {
        std::shared_ptr<IFrameSource> source;
        // Made by the factory and inserted at increasing indexes, so the clip is entry 0 and the
        // picture entry 1.
        ASSERT_EQ(make_frame_source(path, source), Results::Completion) << path;
        ASSERT_EQ(playlist->InsertEntry(count++, source), Results::Completion);
    }
    // The clip's file is deleted only after its entry exists.
    std::filesystem::remove(clip);

    auto renderer = std::make_shared<test::StillRenderer>();
    renderer->StartStepped(50);
    playlist->Play(renderer);
    std::shared_ptr<Frame> frame;
    // Up to three attempts, since the first calls may run into the vanished clip before the
    // playlist moves on to the picture.
    for (int i = 0; i < 3 && playlist->GetFrame(renderer, frame) != Results::Completion; ++i) {
    }
    ASSERT_NE(frame, nullptr);
    std::int32_t index = -1;
    EXPECT_EQ(playlist->GetCurrentIndex(index), Results::Completion);
    // Index 1 shows the playlist left the clip for the picture.
    EXPECT_EQ(index, 1);
    playlist->Stop(renderer);
}

// The system ends a path at a NUL: "keep.m3u\0.m3u" must not name keep.m3u,
// neither to read a playlist from nor to write one over.
TEST_F(TextPlaylist, APathWithANulNamesNoFile) {
    const std::string list = Dir() + "/keep.m3u";
    const std::string entry = Picture("a.png") + "\r\n";
    WriteText(list, entry);
    // The explicit length of 5 keeps the embedded NUL and the .m3u after it inside the wide
    // string.
    const std::wstring cut = utf8_to_wide(list) + std::wstring(L"\0.m3u", 5);
    std::shared_ptr<IPlaylist> playlist;
    make_playlist(0, nullptr, playlist);
    EXPECT_EQ(playlist->LoadFromFile(cut), Results::FileNotFound);
    EXPECT_TRUE(test::entry_paths(*playlist).empty());
    EXPECT_EQ(playlist->SaveToFile(cut), Results::Failure);
    EXPECT_EQ(Bytes(list), entry);
    // 16 characters: /etc/passwd, the NUL and .m3u; a path naming an existing system file before
    // the NUL is refused the same way.
    EXPECT_EQ(playlist->LoadFromFile(std::wstring(L"/etc/passwd\0.m3u", 16)), Results::FileNotFound);
}

}  // namespace
}  // namespace vantle
