/*
 * Builds a looping playlist that shows one still image file as a quilt of 5 columns by 9 rows, and
 * hands that builder to the tray. The image is loaded and given its quilt layout before the frame
 * source is made from it, and metadata repeating that layout goes to the source before the source
 * joins the playlist. Any failed step returns an empty pointer and no playlist.
 */
#include "service_engine/framesources/TestQuiltPlaylist.h"

#include "service_engine/core/Variant.h"
#include "service_engine/framesources/Playlist.h"
#include "service_engine/framesources/StillFrameSource.h"
#include "service_engine/pictures/Image.h"
#include "service_engine/windows/Tray.h"

namespace vantle {

std::shared_ptr<IPlaylist> make_test_quilt_playlist(const std::string& utf8_path,
                                                    std::shared_ptr<IFrameSourceEventSink> sink) {
    auto image = image_from_file(utf8_path, false);
    if (!image) return nullptr;
    image->SetQuiltSettings(5, 9, 1.777f);
    std::shared_ptr<IFrameSource> source;
    // The image-and-path maker reads no side-car and makes no checks, so the quilt settings set
    // above stand as given.
    if (make_still_frame_source_from_image_and_path(image, utf8_path, source) != Results::Completion || !source)
        return nullptr;
    // The source's aspect is 1.77, the image's 1.777.
    source->SetQuiltAspect(1.77f);
    // The metadata gives the same layout: 5 columns × 9 rows gives view_count 45. durationMS
    // 200000 is 200 s, inside the one-day clamp.
    auto metadata = std::make_shared<VariantMap>();
    (*metadata)[L"rows"] = Variant(9u, L"rows");
    (*metadata)[L"cols"] = Variant(5u, L"cols");
    (*metadata)[L"view_count"] = Variant(45u, L"view_count");
    (*metadata)[L"aspect"] = Variant(1.777f, L"aspect");
    (*metadata)[L"durationMS"] = Variant(200000u, L"durationMS");
    (*metadata)[L"isRGBD"] = Variant(0u, L"isRGBD");
    (*metadata)[L"focus"] = Variant(0.0f, L"focus");
    source->SetMetadata(metadata);
    std::shared_ptr<IPlaylist> playlist;
    if (make_playlist(0, std::move(sink), playlist) != Results::Completion || !playlist) return nullptr;
    playlist->AppendEntry(source);
    // With only one entry, looping makes the still repeat.
    playlist->SetLoop(true);
    return playlist;
}

void register_test_quilt_playlist() { set_test_quilt_playlist_maker(make_test_quilt_playlist); }

}  // namespace vantle
