#pragma once
// The audio output over SDL2's queued playback, and the process's one output
// device and mixer. SDL's audio starts with the first audio track, not when
// the library loads, so whoever hosts the library chooses the driver first.
#include <SDL2/SDL.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "service_engine/core/Results.h"
#include "service_engine/nvVantle/AudioMixer.h"

namespace vantle {

class AudioInit {
public:
    virtual ~AudioInit() = default;
    virtual int GetKind() const { return -1; }
};

class SDLAudioInit : public AudioInit {
public:
    int GetKind() const override { return 0; }
    SDL_AudioSpec wanted{};
    SDL_AudioSpec obtained{};
};

// 48 kHz signed 16-bit stereo, queued playback, SDL's own buffer size.
SDL_AudioSpec plugin_wanted_audio_spec();

// Opens a playback device for the wanted spec and fills the obtained one;
// 0 when none opens.
using SDLAudioOpener = std::function<SDL_AudioDeviceID(const SDL_AudioSpec& wanted, SDL_AudioSpec& obtained)>;

class SDLAudioDevice : public IAudioDevice {
public:
    // Without an opener, SDL's default output with no changes allowed.
    explicit SDLAudioDevice(std::shared_ptr<SDLAudioInit> init, SDLAudioOpener open = {});
    ~SDLAudioDevice() override;
    SDLAudioDevice(const SDLAudioDevice&) = delete;
    SDLAudioDevice& operator=(const SDLAudioDevice&) = delete;

    // False (with a line on standard output) when the device does not open or
    // offers a format or channel count other than the wanted.
    bool Open();

    void SetPaused(bool paused) override;
    bool IsPaused() override;
    bool Queue(const void* data, int bytes) override;
    bool Clear() override;
    std::uint32_t QueuedBytes() override;

    int SampleRate() const { return sample_rate_; }
    int BytesPerSecond() const { return bytes_per_second_; }

private:
    std::shared_ptr<SDLAudioInit> init_;
    SDLAudioOpener open_;
    SDL_AudioDeviceID id_ = 0;
    int sample_rate_ = 0;
    std::uint8_t channels_ = 0;
    std::int64_t channel_layout_ = 0;
    int sample_format_ = -1;
    int bytes_per_frame_ = 0;
    int bytes_per_second_ = 0;
    bool paused_ = true;
};

// Empties `device` first; kind 0 is SDL's, any other Failure.
Results CreateAudioDevice(int kind, std::shared_ptr<AudioInit> init, std::shared_ptr<IAudioDevice>& device);
// Failure unless SDL's audio runs; ErrorInParams without settings,
// InvalidCast for settings of another kind.
Results CreateSDLAudioDevice(std::shared_ptr<AudioInit> init, std::shared_ptr<IAudioDevice>& device);

// The process's mixer, made with the first audio track (starting SDL's audio
// and opening the device then). The mixer keeps the device it was made with:
// when that failed to open, the process stays silent. Never empty.
std::shared_ptr<AudioMixer> process_audio_mixer();
// The mixer if one was made.
std::shared_ptr<AudioMixer> existing_audio_mixer();

}  // namespace vantle
