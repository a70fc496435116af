// SDL's queued output through its disk driver (the suite's driver), whose
// file is read back: what is queued is what plays, and the device's settings
// are checked before SDL is asked.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service_engine/nvVantle/SDLAudioDevice.h"
#include "tests/support/TempFolder.h"

namespace vantle::test {
namespace {

using namespace std::chrono_literals;

// SDL's audio reads where to write when a device opens.
class DiskAudioFile {
public:
    DiskAudioFile() : folder_("nvv-audio") { setenv("SDL_DISKAUDIOFILE", path().c_str(), 1); }
    std::string path() const { return (folder_ / "played.raw").string(); }
    std::string Read() const {
        std::ifstream in(path(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    TempFolder folder_;
};

// The process's own device (made with the first audio track of any test)
// writes into a temp folder too, never into the working folder.
class ProcessDiskAudio : public testing::Environment {
public:
    void SetUp() override {
        folder_ = std::make_unique<TempFolder>("nvv-audio");
        setenv("SDL_DISKAUDIOFILE", (*folder_ / "process.raw").c_str(), 1);
    }
    void TearDown() override { folder_.reset(); }

private:
    std::unique_ptr<TempFolder> folder_;
};
testing::Environment* const process_disk_audio = testing::AddGlobalTestEnvironment(new ProcessDiskAudio);

struct SdlAudio {
    SdlAudio() { ok = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0; }
    ~SdlAudio() {
        if (ok) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    bool ok = false;
};

std::shared_ptr<SDLAudioInit> plugin_settings(SDL_AudioFormat format = AUDIO_S16SYS) {
    auto init = std::make_shared<SDLAudioInit>();
    init->wanted = plugin_wanted_audio_spec();
    init->wanted.format = format;
    return init;
}

TEST(SDLAudioDevice, SettingsAreCheckedBeforeSDLIsAsked) {
    SdlAudio sdl;
    ASSERT_TRUE(sdl.ok) << SDL_GetError();
    struct Case {
        int kind;
        std::shared_ptr<AudioInit> init;
        Results expected;
    };
    for (const Case& c : {Case{1, plugin_settings(), Results::Failure}, Case{-1, plugin_settings(), Results::Failure},
                          Case{0, nullptr, Results::ErrorInParams},
                          Case{0, std::make_shared<AudioInit>(), Results::InvalidCast},
                          // SDL opens what is asked for, which is then refused.
                          Case{0, plugin_settings(AUDIO_F32SYS), Results::Failure}}) {
        SCOPED_TRACE(static_cast<int>(c.expected));
        std::shared_ptr<IAudioDevice> device = std::make_shared<SDLAudioDevice>(plugin_settings());
        EXPECT_EQ(CreateAudioDevice(c.kind, c.init, device), c.expected);
        EXPECT_EQ(device, nullptr);
    }
}

TEST(SDLAudioDevice, AnotherOfferOrNoDeviceLeavesItShut) {
    DiskAudioFile file;
    SdlAudio sdl;
    ASSERT_TRUE(sdl.ok) << SDL_GetError();
    struct Case {
        const char* what;
        bool opens;
        SDL_AudioFormat format;
        Uint8 channels;
        std::string line;
    };
    const Case cases[] = {
        {"another format", true, AUDIO_F32SYS, 2,
         "SDL advised audio format " + std::to_string(AUDIO_F32SYS) + " is not supported!\n"},
        {"another channel count", true, AUDIO_S16SYS, 6, "SDL advised channel count  6 is not supported!\n"},
        {"no device", false, AUDIO_S16SYS, 2, "SDL could not open the audio device: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SDL_AudioDeviceID opened = 0;
        auto device = std::make_unique<SDLAudioDevice>(
            plugin_settings(), [&](const SDL_AudioSpec& wanted, SDL_AudioSpec& obtained) -> SDL_AudioDeviceID {
                if (!c.opens) return 0;
                opened = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
                obtained.format = c.format;
                obtained.channels = c.channels;
                return opened;
            });
        testing::internal::CaptureStdout();
        EXPECT_FALSE(device->Open());
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_EQ(opened != 0, c.opens);
        device.reset();
        // Closed with the device: SDL knows the id no more.
        if (opened) {
            EXPECT_EQ(SDL_GetAudioDeviceStatus(opened), SDL_AUDIO_STOPPED);
        }
    }
}

TEST(SDLAudioDevice, QueuedBytesArePlayedOnceUnpaused) {
    DiskAudioFile file;
    SdlAudio sdl;
    ASSERT_TRUE(sdl.ok) << SDL_GetError();
    const auto settings = plugin_settings();
    std::shared_ptr<IAudioDevice> device;
    ASSERT_EQ(CreateAudioDevice(0, settings, device), Results::Completion);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(settings->obtained.freq, 0);  // the device keeps its own copy
    EXPECT_TRUE(device->IsPaused());
    auto* sdl_device = static_cast<SDLAudioDevice*>(device.get());
    EXPECT_EQ(sdl_device->SampleRate(), 48000);
    EXPECT_EQ(sdl_device->BytesPerSecond(), 192000);

    std::vector<std::uint8_t> tone(9'600);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::uint8_t>(1 + i % 251);
    ASSERT_TRUE(device->Queue(tone.data(), static_cast<int>(tone.size())));
    EXPECT_EQ(device->QueuedBytes(), tone.size());
    device->SetPaused(false);
    EXPECT_FALSE(device->IsPaused());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (device->QueuedBytes() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(device->QueuedBytes(), 0u);
    device.reset();  // closes the device and its file

    const std::string played = file.Read();
    const std::string wanted(tone.begin(), tone.end());
    EXPECT_NE(played.find(wanted), std::string::npos) << played.size() << " B captured";
}

TEST(SDLAudioDevice, TheProcessMixerIsMadeOnceWithItsDevice) {
    DiskAudioFile file;
    const auto mixer = process_audio_mixer();
    ASSERT_NE(mixer, nullptr);
    EXPECT_EQ(process_audio_mixer(), mixer);
    EXPECT_EQ(existing_audio_mixer(), mixer);
    EXPECT_NE(SDL_WasInit(SDL_INIT_AUDIO), 0u);
}

// A source's clock may tick into the mixer while the process ends: exit
// handlers run then, the ones registered before the process audio was made
// after all that was made later has gone. The child is a fresh process, so
// nothing made the process audio before its handler.
TEST(SDLAudioDevice, TheProcessAudioOutlivesTheExitHandlers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit([] {
                const std::shared_ptr<AudioMixer> mixer = existing_audio_mixer();
                static const char source = 0;
                if (mixer) mixer->Pump(30.0f, &source);
                std::_Exit(mixer ? 0 : 3);
            });
            process_audio_mixer();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vantle::test
