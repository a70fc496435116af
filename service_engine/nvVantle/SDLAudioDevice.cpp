/*
 * Wraps SDL2's queued playback as an IAudioDevice and keeps one output device and mixer for the
 * whole process. process_audio_mixer holds the process mutex while it starts SDL's audio
 * subsystem, builds the device through CreateAudioDevice, CreateSDLAudioDevice and
 * SDLAudioDevice::Open, then makes the mixer over that device. Later calls return the same mixer.
 * Each device operation after Open holds SDL's lock on the device for the length of the call,
 * through DeviceLock.
 */
#include "service_engine/nvVantle/SDLAudioDevice.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include <cstdio>
#include <iostream>
#include <mutex>
#include <utility>

namespace vantle {

namespace {

// Locks the device for one operation.
class DeviceLock {
public:
    // The lock is taken here and released in the destructor, so every return path of the wrapped
    // call unlocks. Copying is deleted so one lock is never released twice.
    explicit DeviceLock(SDL_AudioDeviceID id) : id_(id) { SDL_LockAudioDevice(id_); }
    ~DeviceLock() { SDL_UnlockAudioDevice(id_); }
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

private:
    SDL_AudioDeviceID id_;
};

// SDL's audio subsystem, the device and the mixer, for the whole process.
// Never destroyed, like the rest of the plug-in's process state: a source's
// clock may still tick into the mixer while the process ends, and the audio
// goes with the process.
struct ProcessAudio {
    std::mutex mutex;
    bool sdl_audio = false;
    // Set after the first failed start, so the failure is printed only once. Later calls still
    // retry, because sdl_audio stays false.
    bool sdl_tried = false;
    std::shared_ptr<IAudioDevice> device;
    std::shared_ptr<AudioMixer> mixer;
};

ProcessAudio& process_audio() {
    static ProcessAudio* audio = new ProcessAudio;
    return *audio;
}

// Called with audio.mutex held. Once SDL's audio has started, later calls return at once.
void start_sdl_audio_locked(ProcessAudio& audio) {
    if (audio.sdl_audio) return;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        if (!audio.sdl_tried) std::cout << "Could not initialize SDL - " << SDL_GetError() << std::endl;
        audio.sdl_tried = true;
        return;
    }
    audio.sdl_audio = true;
}

// Asks SDL itself rather than the sdl_audio flag, so a subsystem that the host started also
// counts.
bool sdl_audio_running() { return SDL_WasInit(SDL_INIT_AUDIO) != 0; }

}  // namespace

SDL_AudioSpec plugin_wanted_audio_spec() {
    SDL_AudioSpec spec{};
    spec.freq = 48000;
    spec.format = AUDIO_S16SYS;
    spec.channels = 2;
    spec.silence = 0;
    spec.samples = 0;
    spec.callback = nullptr;
    spec.userdata = nullptr;
    return spec;
}

SDLAudioDevice::SDLAudioDevice(std::shared_ptr<SDLAudioInit> init, SDLAudioOpener open)
    : init_(std::move(init)), open_(std::move(open)) {
    if (!open_) {
        open_ = [](const SDL_AudioSpec& wanted, SDL_AudioSpec& obtained) {
            return SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
        };
    }
}

SDLAudioDevice::~SDLAudioDevice() {
    // An id of 0 means the device was never opened or failed to open, so there is nothing to
    // close.
    if (id_ != 0) SDL_CloseAudioDevice(id_);
}

bool SDLAudioDevice::Open() {
    // Cleared first, so a failed or repeated open leaves no values from an earlier one.
    init_->obtained = SDL_AudioSpec{};
    id_ = open_(init_->wanted, init_->obtained);
    // SDL fills the obtained spec even when the open fails.
    if (id_ == 0) {
        std::cout << "SDL could not open the audio device: " << SDL_GetError() << std::endl;
        return false;
    }
    // An opener that allows changes could obtain other settings. Only S16 in the system's byte
    // order and the wanted channel count pass, because the stored sample format below is fixed to
    // S16.
    if (init_->obtained.format != AUDIO_S16SYS) {
        std::cout << "SDL advised audio format " << init_->obtained.format << " is not supported!" << std::endl;
        return false;
    }
    if (init_->obtained.channels != init_->wanted.channels) {
        std::cout << "SDL advised channel count  " << static_cast<int>(init_->obtained.channels)
                  << " is not supported!" << std::endl;
        return false;
    }
    sample_format_ = AV_SAMPLE_FMT_S16;
    sample_rate_ = init_->obtained.freq;
    channels_ = init_->obtained.channels;
    // Only a native-order layout has a mask; any other order leaves 0. For 2 channels the default
    // layout is stereo.
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, channels_);
    channel_layout_ = layout.order == AV_CHANNEL_ORDER_NATIVE ? static_cast<std::int64_t>(layout.u.mask) : 0;
    av_channel_layout_uninit(&layout);
    // With alignment 1, S16 stereo gives 2 × 2 = 4 bytes per frame, and 4 × 48000 = 192000 bytes
    // per second.
    bytes_per_frame_ = av_samples_get_buffer_size(nullptr, channels_, 1, AV_SAMPLE_FMT_S16, 1);
    bytes_per_second_ = av_samples_get_buffer_size(nullptr, channels_, sample_rate_, AV_SAMPLE_FMT_S16, 1);
    if (bytes_per_frame_ > 0 && bytes_per_second_ > 0) return true;
    std::cout << "av_samples_get_buffer_size failed: " << channel_layout_ << " is not supported!" << std::endl;
    return false;
}

void SDLAudioDevice::SetPaused(bool paused) {
    // The flag is compared under the device lock, so two concurrent calls cannot both call SDL.
    // paused_ starts true because SDL opens devices paused.
    DeviceLock lock(id_);
    if (paused == paused_) return;
    SDL_PauseAudioDevice(id_, paused ? 1 : 0);
    paused_ = paused;
}

bool SDLAudioDevice::IsPaused() { return paused_; }

bool SDLAudioDevice::Queue(const void* data, int bytes) {
    DeviceLock lock(id_);
    return SDL_QueueAudio(id_, data, static_cast<Uint32>(bytes)) == 0;
}

bool SDLAudioDevice::Clear() {
    DeviceLock lock(id_);
    // SDL_ClearQueuedAudio reports nothing, so this always succeeds.
    SDL_ClearQueuedAudio(id_);
    return true;
}

std::uint32_t SDLAudioDevice::QueuedBytes() {
    DeviceLock lock(id_);
    // The bytes queued in SDL that have not yet been played.
    return SDL_GetQueuedAudioSize(id_);
}

Results CreateAudioDevice(int kind, std::shared_ptr<AudioInit> init, std::shared_ptr<IAudioDevice>& device) {
    // Emptied before the kind check, so a caller never keeps an older device after a failure.
    device.reset();
    if (kind != 0) return Results::Failure;
    return CreateSDLAudioDevice(std::move(init), device);
}

Results CreateSDLAudioDevice(std::shared_ptr<AudioInit> init, std::shared_ptr<IAudioDevice>& device) {
    device.reset();
    if (!init) return Results::ErrorInParams;
    if (!sdl_audio_running()) return Results::Failure;
    if (init->GetKind() != 0) return Results::InvalidCast;
    // The kind check is what this static_cast relies on. The copy keeps Open's writes to obtained
    // out of the caller's settings.
    auto own = std::make_shared<SDLAudioInit>(static_cast<const SDLAudioInit&>(*init));
    auto sdl = std::make_shared<SDLAudioDevice>(std::move(own));
    // If Open fails after the device opened, for example with an unsupported format, the local
    // device's destructor closes it.
    if (!sdl->Open()) return Results::Failure;
    device = std::move(sdl);
    return Results::Completion;
}

std::shared_ptr<AudioMixer> process_audio_mixer() {
    ProcessAudio& audio = process_audio();
    std::lock_guard lock(audio.mutex);
    start_sdl_audio_locked(audio);
    // The result is not checked, so the device stays empty after a failure and a later call tries
    // again. The mixer made on the first call keeps whatever device it got.
    if (!audio.device) {
        auto init = std::make_shared<SDLAudioInit>();
        init->wanted = plugin_wanted_audio_spec();
        CreateAudioDevice(0, init, audio.device);
    }
    if (!audio.mixer) audio.mixer = std::make_shared<AudioMixer>(audio.device);
    return audio.mixer;
}

std::shared_ptr<AudioMixer> existing_audio_mixer() {
    ProcessAudio& audio = process_audio();
    std::lock_guard lock(audio.mutex);
    // Starts nothing and makes nothing; the mixer is empty until process_audio_mixer has run.
    return audio.mixer;
}

}  // namespace vantle
