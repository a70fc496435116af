/*
 * Test doubles for the picture interfaces. StubSource answers each IFrameSource call with fixed
 * values, and its Play and Pause toggle paused_. StubPlaylist accepts every IPlaylist call without
 * writing any out-parameter. PathEntry reuses StubSource but reports a path given at construction.
 * opaque_pointer makes typed shared pointers that share one int token's ownership, so a test can
 * check through a weak pointer to the token whether code under test kept a copy.
 */
#pragma once
// A minimal concrete source.
#include <memory>
#include <string>
#include <utility>

#include "service_engine/pictures/Frame.h"
#include "service_engine/pictures/IFrameSource.h"
#include "service_engine/pictures/IPlaylist.h"

namespace vantle {

// Only Play and Pause change state, by clearing and setting paused_; every other call leaves the
// source as it was.
class StubSource : public IFrameSource {
public:
    Results Play(std::shared_ptr<Renderer>) override {
        paused_ = false;
        return Results::Completion;
    }
    Results Stop(std::shared_ptr<Renderer>) override { return Results::Completion; }
    Results Pause(std::shared_ptr<Renderer>) override {
        paused_ = true;
        return Results::Completion;
    }
    // GetFrame is the one call here that answers Failure, and it leaves the caller's frame pointer
    // untouched, so code under test sees a source that never yields a picture.
    Results GetFrame(std::shared_ptr<Renderer>, std::shared_ptr<Frame>&) override { return Results::Failure; }
    Results GetFrameRate(float& rate) override {
        rate = 0;
        return Results::Completion;
    }
    Results SetEventSink(std::shared_ptr<IFrameSourceEventSink>) override { return Results::Completion; }
    // Reports a fixed path; PathEntry overrides this so that each entry can report its own path.
    Results GetPath(std::wstring& path) override {
        path = L"stub";
        return Results::Completion;
    }
    Results GetDuration(std::uint64_t& duration) override {
        duration = 0;
        return Results::Completion;
    }
    Results ReleaseResources() override { return Results::Completion; }
};

// A stand-in pointer for types this library only knows by name; only its
// address is ever used.
template <typename T>
std::shared_ptr<T> opaque_pointer(const std::shared_ptr<int>& token) {
    // Uses the shared_ptr aliasing constructor: the result shares token's ownership but holds
    // token's address cast to T*, so it must never be dereferenced, and the token's int lives as
    // long as any such pointer does.
    return std::shared_ptr<T>(token, reinterpret_cast<T*>(token.get()));
}

// A playlist that holds nothing and answers Completion to everything.
class StubPlaylist : public IPlaylist {
public:
    // None of these calls writes its out-parameter, so a caller reads back whatever it passed in;
    // GetFrame alone answers Failure.
    Results Play(std::shared_ptr<Renderer>) override { return Results::Completion; }
    Results Stop(std::shared_ptr<Renderer>) override { return Results::Completion; }
    Results Pause(std::shared_ptr<Renderer>) override { return Results::Completion; }
    Results GetFrame(std::shared_ptr<Renderer>, std::shared_ptr<Frame>&) override { return Results::Failure; }
    Results GetFrameRate(float&) override { return Results::Completion; }
    Results SetEventSink(std::shared_ptr<IFrameSourceEventSink>) override { return Results::Completion; }
    Results GetPath(std::wstring&) override { return Results::Completion; }
    Results GetDuration(std::uint64_t&) override { return Results::Completion; }
    Results ReleaseResources() override { return Results::Completion; }
    Results IsPaused(bool&) override { return Results::Completion; }
    Results SetSingleView(bool) override { return Results::Completion; }
    Results InsertEntry(std::uint32_t, std::shared_ptr<IFrameSource>) override { return Results::Completion; }
    Results PrependEntry(std::shared_ptr<IFrameSource>) override { return Results::Completion; }
    Results AppendEntry(std::shared_ptr<IFrameSource>) override { return Results::Completion; }
    Results RemoveFirstEntry() override { return Results::Completion; }
    Results RemoveLastEntry() override { return Results::Completion; }
    Results GetEntryCount(std::int32_t&) override { return Results::Completion; }
    Results GetLoop(bool&) override { return Results::Completion; }
    Results SetLoop(bool) override { return Results::Completion; }
    Results SaveToFile(const std::wstring&) override { return Results::Completion; }
    Results LoadFromFile(const std::wstring&) override { return Results::Completion; }
    Results LoadPembrilPlaylist(const std::wstring&) override { return Results::Completion; }
    Results GetEntryPath(std::uint32_t, std::wstring&) override { return Results::Completion; }
};

// A playlist entry that only knows its path.
class PathEntry : public StubSource {
public:
    // Takes the path by value and moves it in, so a temporary argument costs no extra copy.
    explicit PathEntry(std::wstring path) : path_(std::move(path)) {}
    Results GetPath(std::wstring& path) override {
        path = path_;
        return Results::Completion;
    }

private:
    std::wstring path_;
};

}  // namespace vantle
