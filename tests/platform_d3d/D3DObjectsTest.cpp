// The Direct3D stand-in on its own: references, what each kind of device
// makes, shared handles, copies, scripted queries and the two libraries.
#include <gtest/gtest.h>

#include <vector>

#include "platform/d3d/D3DObjects.h"

namespace vantle::d3d {
namespace {

// live_objects is a global count, so it must be back at its starting value once every reference
// made in the block is gone.
TEST(D3DObjects, LiveUntilTheLastReferenceAndQueriedOnlyAsWhatTheyAre) {
    const int before = live_objects();
    {
        auto device = Device::Make(DeviceKind::Eleven);
        auto texture = device->CreateTexture(2, 2, Format::RGBA8);
        ASSERT_TRUE(texture);
        Object* raw = texture.get();
        // query<Texture> on the base pointer gives a second owning reference to the same object,
        // which is why the count is 2.
        auto again = query<Texture>(raw);
        EXPECT_EQ(again.get(), texture.get());
        EXPECT_EQ(raw->RefCount(), 2u);
        // A texture is neither a Resource nor a Device, and querying null gives an empty result
        // rather than failing.
        EXPECT_FALSE(query<Resource>(raw));
        EXPECT_FALSE(query<Device>(raw));
        EXPECT_FALSE(query<Texture>(nullptr));
        // Reset drops one of the two references, leaving again as the only owner.
        texture.Reset();
        EXPECT_EQ(again->Width(), 2);  // still held by the queried reference
        // Detach takes the last reference out of the Ptr without releasing it; Unref then drops it
        // to 0, which the live_objects check below relies on.
        Texture* handed = again.Detach();
        EXPECT_EQ(handed->Unref(), 0u);
    }
    EXPECT_EQ(live_objects(), before);
}

TEST(D3DObjects, EachKindOfDeviceMakesOnlyItsOwnObjects) {
    // Each row says what that kind of device makes: Eleven makes textures, immediate contexts and
    // event queries, Twelve makes only resources, and Other makes none of them.
    const struct {
        DeviceKind kind;
        bool textures, resources;
    } cases[] = {{DeviceKind::Eleven, true, false}, {DeviceKind::Twelve, false, true}, {DeviceKind::Other, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        // 0x42 is passed in as the adapter LUID and read back through AdapterLuid.
        auto device = Device::Make(c.kind, 0x42);
        EXPECT_EQ(device->AdapterLuid(), 0x42u);
        EXPECT_EQ(static_cast<bool>(device->CreateTexture(4, 4, Format::BGRA8)), c.textures);
        EXPECT_EQ(static_cast<bool>(device->Immediate()), c.textures);
        EXPECT_EQ(static_cast<bool>(device->CreateEventQuery()), c.textures);
        auto resource = device->CreateResource(4, 4, Format::RGBA8);
        EXPECT_EQ(static_cast<bool>(resource), c.resources);
        // A zero or negative size fails on every kind of device.
        EXPECT_FALSE(device->CreateTexture(0, 4, Format::RGBA8));
        EXPECT_FALSE(device->CreateResource(4, -1, Format::RGBA8));
    }
    auto device = Device::Make(DeviceKind::Eleven);
    EXPECT_EQ(device->CreateTexture(1, 1, Format::RGBA8)->LegacyHandle(), nullptr);
    // Only a texture created with the last argument true carries a legacy handle.
    EXPECT_NE(device->CreateTexture(1, 1, Format::RGBA8, true)->LegacyHandle(), nullptr);
    // After FailTextureCreation(true), CreateTexture on that device fails even for a valid size.
    device->FailTextureCreation(true);
    EXPECT_FALSE(device->CreateTexture(1, 1, Format::RGBA8));
}

TEST(D3DObjects, SharedHandleOpensTheResourcesPixelsUntilClosedOnce) {
    // open_shared_handles is a global count, so it is compared with its value at the start.
    const int open = open_shared_handles();
    auto twelve = Device::Make(DeviceKind::Twelve);
    auto eleven = Device::Make(DeviceKind::Eleven);
    auto resource = twelve->CreateResource(2, 1, Format::RGBA8);
    EXPECT_EQ(eleven->CreateSharedHandle(resource.get()), nullptr);  // 12 devices only
    SharedHandle handle = twelve->CreateSharedHandle(resource.get());
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(open_shared_handles(), open + 1);
    auto opened = eleven->OpenSharedTexture(handle);
    ASSERT_TRUE(opened);
    // A 2x1 RGBA8 resource holds 2 pixels of 4 bytes, exactly 8 bytes; the 3-byte write below
    // fails on size.
    const std::vector<std::uint8_t> pixels{1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(resource->Write(pixels));
    // The texture opened through the handle reads what was written to the resource after it was
    // opened, so both see the same pixels.
    EXPECT_EQ(opened->Read(), pixels);
    EXPECT_FALSE(resource->Write({1, 2, 3}));
    EXPECT_TRUE(close_shared_handle(handle));
    // A second close of the same handle fails, and the count drops by one only.
    EXPECT_FALSE(close_shared_handle(handle));
    EXPECT_EQ(open_shared_handles(), open);
    // A closed handle can no longer be opened, yet a texture opened earlier keeps its pixels.
    EXPECT_FALSE(eleven->OpenSharedTexture(handle));
    EXPECT_EQ(opened->Read(), pixels);  // an opened texture keeps the pixels
}

// Copy works only between textures of the same width, height and format; the refused copies
// (wider, other format, null target) leave Copies at 1.
TEST(D3DObjects, ContextCopiesWholeTexturesOfOneSizeAndFormat) {
    auto device = Device::Make(DeviceKind::Eleven);
    auto context = device->Immediate();
    auto a = device->CreateTexture(2, 1, Format::RGBA8), b = device->CreateTexture(2, 1, Format::RGBA8);
    auto wide = device->CreateTexture(3, 1, Format::RGBA8), bgra = device->CreateTexture(2, 1, Format::BGRA8);
    ASSERT_TRUE(a->Write({9, 8, 7, 6, 5, 4, 3, 2}));
    EXPECT_TRUE(context->Copy(b.get(), a.get()));
    EXPECT_EQ(b->Read(), a->Read());
    EXPECT_FALSE(context->Copy(wide.get(), a.get()));
    EXPECT_FALSE(context->Copy(bgra.get(), a.get()));
    EXPECT_FALSE(context->Copy(nullptr, a.get()));
    EXPECT_EQ(context->Copies(), 1);
}

TEST(D3DObjects, QueriesAnswerTheirScriptOnceEndedAndRepeatItsLast) {
    // In each case the script sets what GetData answers after End; once the script runs out the
    // last answer repeats, and an empty script answers Done.
    const struct {
        std::vector<QueryAnswer> script;
        std::vector<QueryAnswer> answers;
    } cases[] = {
        {{}, {QueryAnswer::Done, QueryAnswer::Done}},
        {{QueryAnswer::NotYet, QueryAnswer::Done}, {QueryAnswer::NotYet, QueryAnswer::Done, QueryAnswer::Done}},
        {{QueryAnswer::NotYet, QueryAnswer::DeviceLost},
         {QueryAnswer::NotYet, QueryAnswer::DeviceLost, QueryAnswer::DeviceLost}},
    };
    for (const auto& c : cases) {
        auto device = Device::Make(DeviceKind::Eleven);
        device->ScriptQueryAnswers(c.script);
        auto context = device->Immediate();
        auto query = device->CreateEventQuery();
        EXPECT_EQ(context->GetData(query.get()), QueryAnswer::NotYet);  // not ended yet
        context->End(query.get());
        for (QueryAnswer expected : c.answers) EXPECT_EQ(context->GetData(query.get()), expected);
        // Polls counts every GetData call, including the one before End, hence the number of
        // answers plus one.
        EXPECT_EQ(context->Polls(), static_cast<int>(c.answers.size()) + 1);
    }
}

TEST(D3DLibraries, AbsentLibrariesHaveNoEntryAndTheFactoryListsTheAdapters) {
    // With both libraries marked absent, their openers return null; both are marked present again
    // before the rest of the test.
    set_library_present(Library::Devices, false);
    set_library_present(Library::Adapters, false);
    EXPECT_EQ(open_device_library(), nullptr);
    EXPECT_EQ(open_adapter_library(), nullptr);
    set_library_present(Library::Devices, true);
    set_library_present(Library::Adapters, true);

    // Each open_device_library call raises the open count by one, and close_device_library lowers
    // it again.
    const int opens = open_device_libraries();
    DeviceMaker make_device = open_device_library();
    ASSERT_NE(make_device, nullptr);
    EXPECT_EQ(open_device_libraries(), opens + 1);
    close_device_library();
    EXPECT_EQ(open_device_libraries(), opens);

    Ptr<Factory> factory;
    // The opener's result is called at once to fill the factory.
    ASSERT_TRUE(open_adapter_library()(factory));
    // Adapters are listed in the order given, so index 1 has LUID 9 and index 2 is past the end.
    set_adapters({7, 9});
    auto second = factory->EnumAdapter(1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Luid(), 9u);
    EXPECT_FALSE(factory->EnumAdapter(2));

    Ptr<Device> device;
    Ptr<ImmediateContext> context;
    ASSERT_TRUE(make_device(second.get(), device, context));
    EXPECT_EQ(device->Kind(), DeviceKind::Eleven);
    EXPECT_EQ(device->AdapterLuid(), 9u);
    // The context the maker hands out is the device's own immediate context.
    EXPECT_EQ(context.get(), device->Immediate().get());
    set_device_creation_fails(true);
    // On failure the maker clears both out-parameters, so the device and context from the call
    // before are not left in them.
    EXPECT_FALSE(make_device(second.get(), device, context));
    EXPECT_FALSE(device);
    EXPECT_FALSE(context);
    set_device_creation_fails(false);
    // A null adapter fails as well.
    EXPECT_FALSE(make_device(nullptr, device, context));
    // Empties the global adapter list so later tests start without adapters.
    set_adapters({});
}

}  // namespace
}  // namespace vantle::d3d
