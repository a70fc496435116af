// Direct3D texture sharing on llvmpipe, through the stand-in devices: what
// is registered, what is refused, and what each GPU vendor's locking does.
// Every case ends with nothing of the stand-in left open.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/d3d/D3DInterop.h"
#include "platform/d3d/D3DObjects.h"
#include "service_engine/snorvel/opengl/DXInterop12.h"
#include "service_engine/snorvel/opengl/LoadedOpenGLEncapsulation.h"
#include "tests/snorvel/CountingEncapsulation.h"
#include "tests/snorvel/HeadlessContext.h"

namespace vantle {
namespace {

using d3d::DeviceKind;
using d3d::Format;
using d3d::QueryAnswer;
using test::logged;

// This is the adapter id given to twelve devices. It is one of the three adapters listed in SetUp,
// so those devices find their adapter.
constexpr std::uint64_t kLuid = 0x0000'0007'0000'0031ULL;
// These texts are what the interop writes to the log. Cases compare logged() counts of them before
// and after a call.
const char* const kFormatText = "Cannot interop DX12 texture: not in DXGI_FORMAT_R8G8B8A8_UNORM format.";
const char* const kUnsupportedText = "Tried to instance DXInterop with an unsupported DirectX version!";
const char* const kNoD3D11Text = "Tried to create DX12 interop but D3D11 support unavaliable!";

// Byte i is (i × 29 + seed) mod 251. With seed 1, bytes 0 and 1 are 1 and 30. A different seed
// gives different content, so a later write can be told from an earlier one.
std::vector<std::uint8_t> pattern(int width, int height, int seed) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>((i * 29 + seed) % 251);
    return pixels;
}

// The RGBA pixels of a GL texture's first level.
std::vector<std::uint8_t> gl_pixels(GLuint name, int width, int height) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    glBindTexture(GL_TEXTURE_2D, name);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return pixels;
}

// Swaps bytes 0 and 2 of each pixel, turning BGRA order into the RGBA order that GL reads back.
std::vector<std::uint8_t> swap_red_blue(std::vector<std::uint8_t> pixels) {
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
    return pixels;
}

// Refuses registrations while `refuse` is set, as a driver does for a
// surface it cannot take.
class RefusingRegistration final : public test::CountingEncapsulation {
public:
    using CountingEncapsulation::CountingEncapsulation;
    bool refuse = true;
    // A refused call is still counted, so call counts look the same whether or not the refusal is
    // active.
    void* wglDXRegisterObjectNV(void* device, void* object, GLuint name, GLenum type, GLenum access) override {
        if (!refuse) return CountingEncapsulation::wglDXRegisterObjectNV(device, object, name, type, access);
        ++calls["wglDXRegisterObjectNV"];
        return nullptr;
    }
};

struct DXInteropTest : test::HeadlessContextTest {
    std::shared_ptr<test::CountingEncapsulation> counting;
    int objects = 0, handles = 0, devices = 0, registered = 0;

    void SetUp() override {
        test::HeadlessContextTest::SetUp();
        // The counter wraps the fixture's GL table. Cases read its calls and may clear them to
        // count only what follows.
        counting = std::make_shared<test::CountingEncapsulation>(gl_);
        d3d::set_adapters({0x11, kLuid, 0x99});
        objects = d3d::live_objects();
        handles = d3d::open_shared_handles();
        devices = d3d::open_interop_devices();
        registered = d3d::registered_interop_objects();
    }
    void TearDown() override {
        counting.reset();
        d3d::set_device_made_hook(nullptr);
        d3d::set_library_present(d3d::Library::Devices, true);
        d3d::set_library_present(d3d::Library::Adapters, true);
        // Libraries are reloaded after both are marked present. A case that took them away
        // therefore leaves exactly one device library open, as checked below.
        load_d3d_libraries();
        // Every device, texture, handle and registration made is let go.
        EXPECT_EQ(d3d::live_objects(), objects);
        EXPECT_EQ(d3d::open_shared_handles(), handles);
        EXPECT_EQ(d3d::open_interop_devices(), devices);
        EXPECT_EQ(d3d::registered_interop_objects(), registered);
        EXPECT_EQ(d3d::open_device_libraries(), 1);
        test::HeadlessContextTest::TearDown();
    }
    // The vendor is set on the counter before Create, and it stays set for the rest of the case.
    std::shared_ptr<IDXInterop> Interop(const d3d::Ptr<d3d::Device>& device, GPUVendor vendor = GPUVendor::Unknown) {
        counting->SetVendor(vendor);
        return IDXInterop::Create(counting, device.get());
    }
};

struct Case {
    const char* name;
    std::function<void(DXInteropTest&)> run;
};

const Case kCases[] = {
    {"a 12 resource in BGRA8 is refused with the format text",
     [](DXInteropTest& t) {
         auto device = d3d::Device::Make(DeviceKind::Twelve, kLuid);
         auto interop = t.Interop(device, GPUVendor::NVIDIA);
         ASSERT_NE(interop, nullptr);
         auto resource = device->CreateResource(8, 4, Format::BGRA8);
         const auto before = logged(kFormatText);
         // The BGRA8 resource is refused with exactly one log line, and no record is kept, so the
         // lookup that follows fails as well.
         EXPECT_EQ(interop->RegisterTexture(resource.get()), Results::Failure);
         EXPECT_EQ(logged(kFormatText), before + 1);
         std::shared_ptr<IRegisteredDXTexture> record;
         EXPECT_EQ(interop->GetRegisteredTexture(resource.get(), record), Results::Failure);
     }},
    {"an 11 texture in BGRA8 is registered as GL_RGBA and shows its colours",
     [](DXInteropTest& t) {
         auto device = d3d::Device::Make(DeviceKind::Eleven);
         auto interop = t.Interop(device);
         ASSERT_NE(interop, nullptr);
         // The last argument gives the texture a legacy share handle. That is why registering it
         // calls wglDXSetResourceShareHandleNV once.
         auto texture = device->CreateTexture(5, 3, Format::BGRA8, true);
         const auto bgra = pattern(5, 3, 1);
         ASSERT_TRUE(texture->Write(bgra));
         ASSERT_EQ(interop->RegisterTexture(texture.get()), Results::Completion);
         EXPECT_EQ(t.counting->calls["wglDXSetResourceShareHandleNV"], 1);  // it has a legacy handle
         std::shared_ptr<IRegisteredDXTexture> record;
         ASSERT_EQ(interop->GetRegisteredTexture(texture.get(), record), Results::Completion);
         ASSERT_NE(record, nullptr);
         // The texture is reported as GL_RGBA although the source is BGRA8. Reading it back as
         // RGBA therefore gives the written bytes with red and blue swapped.
         EXPECT_EQ(record->GetFormat(), GL_RGBA);
         EXPECT_EQ(record->GetWidth(), 5);
         EXPECT_EQ(record->GetHeight(), 3);
         EXPECT_EQ(gl_pixels(record->GetTextureName(), 5, 3), swap_red_blue(bgra));
         // Returning the record clears the caller's pointer, so a second return with the now-null
         // record fails.
         EXPECT_EQ(interop->ReturnTexture(record), Results::Completion);
         EXPECT_EQ(record, nullptr);
         EXPECT_EQ(interop->ReturnTexture(record), Results::Failure);
     }},
    {"registering twice leaves one record and deletes the first name",
     [](DXInteropTest& t) {
         auto device = d3d::Device::Make(DeviceKind::Eleven);
         auto interop = t.Interop(device);
         auto texture = device->CreateTexture(4, 4, Format::RGBA8);
         std::shared_ptr<IRegisteredDXTexture> record;
         ASSERT_EQ(interop->RegisterTexture(texture.get()), Results::Completion);
         ASSERT_EQ(interop->GetRegisteredTexture(texture.get(), record), Results::Completion);
         const GLuint first = static_cast<GLuint>(record->GetTextureName());
         interop->ReturnTexture(record);
         EXPECT_EQ(glIsTexture(first), GL_TRUE);
         // Registering the same texture again deletes the first GL name and makes a new one. The
         // registration count rises by only one in total.
         ASSERT_EQ(interop->RegisterTexture(texture.get()), Results::Completion);
         EXPECT_EQ(glIsTexture(first), GL_FALSE);
         EXPECT_EQ(d3d::registered_interop_objects(), t.registered + 1);
         ASSERT_EQ(interop->GetRegisteredTexture(texture.get(), record), Results::Completion);
         EXPECT_NE(static_cast<GLuint>(record->GetTextureName()), first);
         interop->ReturnTexture(record);
         EXPECT_EQ(interop->UnregisterTexture(texture.get()), Results::Completion);
         // A second unregister and a null pointer both fail, and the count is back to its start.
         EXPECT_EQ(interop->UnregisterTexture(texture.get()), Results::Failure);
         EXPECT_EQ(interop->UnregisterTexture(nullptr), Results::Failure);
         EXPECT_EQ(d3d::registered_interop_objects(), t.registered);
     }},
    {"Get of an unknown pointer answers 2 and empty",
     [](DXInteropTest& t) {
         auto device = d3d::Device::Make(DeviceKind::Eleven);
         auto interop = t.Interop(device);
         auto known = device->CreateTexture(2, 2, Format::RGBA8);
         auto unknown = device->CreateTexture(2, 2, Format::RGBA8);
         ASSERT_EQ(interop->RegisterTexture(known.get()), Results::Completion);
         std::shared_ptr<IRegisteredDXTexture> record;
         ASSERT_EQ(interop->GetRegisteredTexture(known.get(), record), Results::Completion);
         // A failed lookup also empties the record that the earlier lookup had filled.
         EXPECT_EQ(interop->GetRegisteredTexture(unknown.get(), record), Results::Failure);
         EXPECT_EQ(record, nullptr);
         EXPECT_EQ(interop->GetRegisteredTexture(nullptr, record), Results::Failure);
     }},
    {"a device that is no 11 or 12 device gets the unsupported-version text",
     [](DXInteropTest& t) {
         d3d::Ptr<d3d::Factory> factory;
         ASSERT_TRUE(d3d::open_adapter_library()(factory));
         auto other = d3d::Device::Make(DeviceKind::Other);
         auto texture = d3d::Device::Make(DeviceKind::Eleven)->CreateTexture(1, 1, Format::RGBA8);
         // A factory, a device of another kind and a texture are each refused, and each adds one
         // unsupported-version line.
         for (d3d::Object* device : {static_cast<d3d::Object*>(factory.get()), static_cast<d3d::Object*>(other.get()),
                                     static_cast<d3d::Object*>(texture.get())}) {
             const auto before = logged(kUnsupportedText);
             EXPECT_EQ(IDXInterop::Create(t.counting, device), nullptr);
             EXPECT_EQ(logged(kUnsupportedText), before + 1);
         }
         const char* const null_text = "Tried to instance DXInterop with a null share device!";
         const auto before = logged(null_text);
         // A null device gets its own text, not the unsupported-version one.
         EXPECT_EQ(IDXInterop::Create(t.counting, nullptr), nullptr);
         EXPECT_EQ(logged(null_text), before + 1);
     }},
    {"without the device library an 11 client works and a 12 client gets its text",
     [](DXInteropTest& t) {
         d3d::set_library_present(d3d::Library::Devices, false);
         load_d3d_libraries();
         // Reloading without the device library closes the one opened before, leaving 0 open.
         EXPECT_EQ(d3d::open_device_libraries(), 0);  // the earlier open is given back
         auto eleven = d3d::Device::Make(DeviceKind::Eleven);
         auto interop = t.Interop(eleven);
         ASSERT_NE(interop, nullptr);
         auto texture = eleven->CreateTexture(3, 3, Format::RGBA8);
         // An eleven device needs neither library, so registration still completes. A twelve
         // device is refused with the D3D11 text.
         EXPECT_EQ(interop->RegisterTexture(texture.get()), Results::Completion);
         const auto before = logged(kNoD3D11Text);
         EXPECT_EQ(t.Interop(d3d::Device::Make(DeviceKind::Twelve, kLuid)), nullptr);
         EXPECT_EQ(logged(kNoD3D11Text), before + 1);
         // The adapter library alone missing is the same.
         d3d::set_library_present(d3d::Library::Devices, true);
         d3d::set_library_present(d3d::Library::Adapters, false);
         load_d3d_libraries();
         EXPECT_EQ(t.Interop(d3d::Device::Make(DeviceKind::Twelve, kLuid)), nullptr);
         EXPECT_EQ(logged(kNoD3D11Text), before + 2);
     }},
    {"a 12 device on no listed adapter, or whose 11 device fails, gets no sharing",
     [](DXInteropTest& t) {
         // The twelve device's adapter 0x1234 is not listed, so Create gives null. With an empty
         // list it gives null too.
         EXPECT_EQ(t.Interop(d3d::Device::Make(DeviceKind::Twelve, 0x1234)), nullptr);
         d3d::set_adapters({});
         EXPECT_EQ(t.Interop(d3d::Device::Make(DeviceKind::Twelve, kLuid)), nullptr);
         d3d::set_adapters({kLuid});
         // With adapter creation working but the eleven device failing, one log line is written
         // and no interop device stays open.
         d3d::set_device_creation_fails(true);
         const char* const text = "Tried to create DX12 interop but D3D11 device failed to create!";
         const auto before = logged(text);
         EXPECT_EQ(t.Interop(d3d::Device::Make(DeviceKind::Twelve, kLuid)), nullptr);
         // Failure is switched back off inside the case, because the loop in EdgeCases does not
         // reset it.
         d3d::set_device_creation_fails(false);
         EXPECT_EQ(logged(text), before + 1);
         EXPECT_EQ(d3d::open_interop_devices(), t.devices);
     }},
    {"without the sharing functions no interop device opens and there is no sharing",
     [](DXInteropTest&) {
         // The table is loaded with an empty lookup, so it has none of the sharing functions and
         // Create gives null.
         auto bare = std::make_shared<LoadedOpenGLEncapsulation>(gl::default_proc_address,
                                                                 LoadedOpenGLEncapsulation::ProcLookup());
         EXPECT_EQ(IDXInterop::Create(bare, d3d::Device::Make(DeviceKind::Eleven).get()), nullptr);
     }},
    {"a registration the driver refuses deletes its name and answers 2",
     [](DXInteropTest& t) {
         auto refusing = std::make_shared<RefusingRegistration>(t.counting);
         auto device = d3d::Device::Make(DeviceKind::Twelve, kLuid);
         auto interop = IDXInterop::Create(refusing, device.get());
         ASSERT_NE(interop, nullptr);
         auto resource = device->CreateResource(4, 2, Format::RGBA8);
         EXPECT_EQ(interop->RegisterTexture(resource.get()), Results::Failure);
         // One name made and one deleted shows that the refused registration frees its GL name. No
         // shared handle stays open.
         EXPECT_EQ(refusing->calls["glGenTextures"], 1);
         EXPECT_EQ(refusing->calls["glDeleteTextures"], 1);
         std::shared_ptr<IRegisteredDXTexture> record;
         EXPECT_EQ(interop->GetRegisteredTexture(resource.get(), record), Results::Failure);
         EXPECT_EQ(d3d::open_shared_handles(), t.handles);
     }},
    {"a refused registration again keeps the earlier record drawable",
     [](DXInteropTest& t) {
         auto refusing = std::make_shared<RefusingRegistration>(t.counting);
         refusing->refuse = false;
         auto device = d3d::Device::Make(DeviceKind::Eleven);
         auto interop = IDXInterop::Create(refusing, device.get());
         ASSERT_NE(interop, nullptr);
         auto texture = device->CreateTexture(4, 2, Format::RGBA8);
         const auto rgba = pattern(4, 2, 5);
         ASSERT_TRUE(texture->Write(rgba));
         ASSERT_EQ(interop->RegisterTexture(texture.get()), Results::Completion);
         // The second registration is refused. The earlier record must survive: the count stays
         // one up and the lookup still reads the written pattern.
         refusing->refuse = true;
         EXPECT_EQ(interop->RegisterTexture(texture.get()), Results::Failure);
         EXPECT_EQ(d3d::registered_interop_objects(), t.registered + 1);
         std::shared_ptr<IRegisteredDXTexture> record;
         ASSERT_EQ(interop->GetRegisteredTexture(texture.get(), record), Results::Completion);
         ASSERT_NE(record, nullptr);
         EXPECT_EQ(gl_pixels(record->GetTextureName(), 4, 2), rgba);
         interop->ReturnTexture(record);
     }},
    {"AMD's lock and unlock make no calls",
     [](DXInteropTest& t) {
         auto device = d3d::Device::Make(DeviceKind::Twelve, kLuid);
         auto interop = t.Interop(device, GPUVendor::AMD);
         auto resource = device->CreateResource(4, 4, Format::RGBA8);
         ASSERT_EQ(interop->RegisterTexture(resource.get()), Results::Completion);
         // Calls are cleared after registering, so only the lock made by the lookup and the unlock
         // made by the return are measured. For AMD that is none.
         t.counting->calls.clear();
         std::shared_ptr<IRegisteredDXTexture> record;
         ASSERT_EQ(interop->GetRegisteredTexture(resource.get(), record), Results::Completion);
         EXPECT_EQ(interop->ReturnTexture(record), Results::Completion);
         EXPECT_TRUE(t.counting->calls.empty());
     }},
    {"NVIDIA's lock and unlock balance, and the lock shows what was written since",
     [](DXInteropTest& t) {
         auto device = d3d::Device::Make(DeviceKind::Twelve, kLuid);
         auto interop = t.Interop(device, GPUVendor::NVIDIA);
         auto resource = device->CreateResource(6, 2, Format::RGBA8);
         ASSERT_TRUE(resource->Write(pattern(6, 2, 3)));
         ASSERT_EQ(interop->RegisterTexture(resource.get()), Results::Completion);
         // Registering a twelve resource for NVIDIA opens one shared handle, and unregistering
         // closes it again.
         EXPECT_EQ(d3d::open_shared_handles(), t.handles + 1);
         const auto later = pattern(6, 2, 77);
         ASSERT_TRUE(resource->Write(later));
         t.counting->calls.clear();
         for (int i = 0; i < 3; ++i) {
             std::shared_ptr<IRegisteredDXTexture> record;
             ASSERT_EQ(interop->GetRegisteredTexture(resource.get(), record), Results::Completion);
             // The pattern written after registration is what each locked read sees.
             EXPECT_EQ(gl_pixels(record->GetTextureName(), 6, 2), later);
             interop->ReturnTexture(record);
         }
         EXPECT_EQ(t.counting->calls["wglDXLockObjectsNV"], 3);
         EXPECT_EQ(t.counting->calls["wglDXUnlockObjectsNV"], 3);
         EXPECT_EQ(d3d::interop_calls()["wglDXLockObjectsNV"], d3d::interop_calls()["wglDXUnlockObjectsNV"]);
         // The record closes the handle it made.
         EXPECT_EQ(interop->UnregisterTexture(resource.get()), Results::Completion);
         EXPECT_EQ(d3d::open_shared_handles(), t.handles);
     }},
    {"Intel copies into the backing texture and waits for the query",
     [](DXInteropTest& t) {
         d3d::Ptr<d3d::Device> made;
         // The hook captures the device the interop makes for itself and scripts its query: two
         // "not yet" answers, then done, which means 3 polls.
         d3d::set_device_made_hook([&](const d3d::Ptr<d3d::Device>& device) {
             made = device;
             device->ScriptQueryAnswers({QueryAnswer::NotYet, QueryAnswer::NotYet, QueryAnswer::Done});
         });
         auto device = d3d::Device::Make(DeviceKind::Twelve, kLuid);
         auto interop = t.Interop(device, GPUVendor::Intel);
         ASSERT_TRUE(made);
         auto resource = device->CreateResource(4, 4, Format::RGBA8);
         ASSERT_EQ(interop->RegisterTexture(resource.get()), Results::Completion);
         // Here the backing texture is shared directly, so no share handle is set on the resource.
         EXPECT_EQ(t.counting->calls["wglDXSetResourceShareHandleNV"], 0);  // the backing texture is shared
         t.counting->calls.clear();
         std::shared_ptr<IRegisteredDXTexture> record;
         ASSERT_EQ(interop->GetRegisteredTexture(resource.get(), record), Results::Completion);
         interop->ReturnTexture(record);
         // One lookup makes one copy into the backing texture and one wait of 3 polls. None of
         // this goes through GL calls.
         EXPECT_EQ(made->Immediate()->Copies(), 1);
         EXPECT_EQ(made->Immediate()->Polls(), 3);
         EXPECT_TRUE(t.counting->calls.empty());
         // Both references are dropped inside the case, so the live-object check after the case
         // sees the device freed.
         interop.reset();
         made.Reset();
     }},
    {"Intel's wait stops on a lost device and after 250 ms of not yet",
     [](DXInteropTest& t) {
         const char* const lost = "DXInterop12: the device was lost while copying into the backing texture";
         const char* const late = "DXInterop12: the copy into the backing texture did not finish within 250 ms";
         // The first script ends with a lost device. The test treats the one-answer script as
         // never finishing, which must end with the 250 ms text.
         for (const auto& script : {std::vector<QueryAnswer>{QueryAnswer::NotYet, QueryAnswer::DeviceLost},
                                    std::vector<QueryAnswer>{QueryAnswer::NotYet}}) {
             d3d::Ptr<d3d::Device> made;
             d3d::set_device_made_hook([&](const d3d::Ptr<d3d::Device>& device) {
                 made = device;
                 device->ScriptQueryAnswers(script);
             });
             auto device = d3d::Device::Make(DeviceKind::Twelve, kLuid);
             auto interop = t.Interop(device, GPUVendor::Intel);
             auto resource = device->CreateResource(2, 2, Format::RGBA8);
             ASSERT_EQ(interop->RegisterTexture(resource.get()), Results::Completion);
             const auto lost_before = logged(lost), late_before = logged(late);
             std::shared_ptr<IRegisteredDXTexture> record;
             ASSERT_EQ(interop->GetRegisteredTexture(resource.get(), record), Results::Completion);
             interop->ReturnTexture(record);
             const bool forever = script.size() == 1;
             EXPECT_EQ(logged(lost), lost_before + (forever ? 0 : 1));
             EXPECT_EQ(logged(late), late_before + (forever ? 1 : 0));
             if (!forever) {
                 // Polls are checked only for the lost device, which stops at the second answer.
                 // For the timeout, the count depends on how many polls fit in 250 ms.
                 EXPECT_EQ(made->Immediate()->Polls(), 2);
             }
             interop.reset();
             made.Reset();
         }
     }},
    {"Intel's lock of an 11 client's texture copies nothing",
     [](DXInteropTest& t) {
         auto device = d3d::Device::Make(DeviceKind::Eleven);
         auto interop = t.Interop(device, GPUVendor::Intel);
         auto texture = device->CreateTexture(2, 2, Format::RGBA8, true);
         ASSERT_EQ(interop->RegisterTexture(texture.get()), Results::Completion);
         EXPECT_EQ(t.counting->calls["wglDXSetResourceShareHandleNV"], 0);
         std::shared_ptr<IRegisteredDXTexture> record;
         ASSERT_EQ(interop->GetRegisteredTexture(texture.get(), record), Results::Completion);
         interop->ReturnTexture(record);
         // An eleven client's texture is shared as it is, so locking it copies nothing on its
         // device.
         EXPECT_EQ(device->Immediate()->Copies(), 0);
     }},
    {"created textures copy whole and release one reference each",
     [](DXInteropTest& t) {
         auto device = d3d::Device::Make(DeviceKind::Twelve, kLuid);
         auto interop = t.Interop(device);
         d3d::Object *a = nullptr, *b = nullptr, *small = nullptr;
         ASSERT_EQ(interop->CreateTexture(4, 2, &a), Results::Completion);
         ASSERT_EQ(interop->CreateTexture(4, 2, &b), Results::Completion);
         d3d::Object* none = a;
         // A zero width fails and also nulls the output pointer, replacing the a that was put
         // there.
         EXPECT_EQ(interop->CreateTexture(0, 2, &none), Results::Failure);
         EXPECT_EQ(none, nullptr);
         ASSERT_EQ(interop->CreateTexture(2, 2, &small), Results::Completion);
         EXPECT_EQ(interop->CreateTexture(4, 2, nullptr), Results::Failure);
         const auto pixels = pattern(4, 2, 9);
         ASSERT_TRUE(d3d::query<d3d::Texture>(a)->Write(pixels));
         EXPECT_EQ(interop->CopyTexture(a, b), Results::Completion);
         EXPECT_EQ(d3d::query<d3d::Texture>(b)->Read(), pixels);
         auto resource = device->CreateResource(4, 2, Format::RGBA8);
         // The copy needs two eleven textures of the same size. A wrong size, a twelve resource or
         // a null target each fail.
         EXPECT_EQ(interop->CopyTexture(a, small), Results::Failure);          // another size
         EXPECT_EQ(interop->CopyTexture(resource.get(), b), Results::Failure);  // no 11 texture
         EXPECT_EQ(interop->CopyTexture(a, nullptr), Results::Failure);
         EXPECT_EQ(interop->ReleaseTexture(nullptr), Results::Failure);
         // Each created texture is released once. The live-object count after the case shows that
         // one release per texture frees it.
         for (d3d::Object* made : {a, b, small}) EXPECT_EQ(interop->ReleaseTexture(made), Results::Completion);
     }},
};

// The cases run in order on one fixture. After each, the counts are checked and the hook, adapters
// and libraries are restored, so each case starts from the same state.
TEST_F(DXInteropTest, EdgeCases) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        counting->calls.clear();
        c.run(*this);
        EXPECT_EQ(d3d::live_objects(), objects);
        EXPECT_EQ(d3d::open_shared_handles(), handles);
        EXPECT_EQ(d3d::open_interop_devices(), devices);
        d3d::set_device_made_hook(nullptr);
        d3d::set_adapters({0x11, kLuid, 0x99});
        d3d::set_library_present(d3d::Library::Devices, true);
        d3d::set_library_present(d3d::Library::Adapters, true);
        load_d3d_libraries();
    }
}

// The interop object let go with records still registered unregisters
// them, deletes their names and closes its device.
TEST_F(DXInteropTest, DestructionLetsGoOfEverything) {
    auto device = d3d::Device::Make(DeviceKind::Twelve, kLuid);
    auto interop = Interop(device, GPUVendor::NVIDIA);
    ASSERT_NE(interop, nullptr);
    // The NVIDIA twelve interop opens one interop device of its own.
    EXPECT_EQ(d3d::open_interop_devices(), devices + 1);
    std::vector<d3d::Ptr<d3d::Resource>> resources;
    std::vector<GLuint> names;
    for (int i = 0; i < 3; ++i) {
        // The widths are 2, 3 and 4, so the three resources are distinct objects. Each one leaves
        // one shared handle open.
        resources.push_back(device->CreateResource(2 + i, 2, Format::RGBA8));
        ASSERT_EQ(interop->RegisterTexture(resources.back().get()), Results::Completion);
        std::shared_ptr<IRegisteredDXTexture> record;
        ASSERT_EQ(interop->GetRegisteredTexture(resources.back().get(), record), Results::Completion);
        names.push_back(static_cast<GLuint>(record->GetTextureName()));
        interop->ReturnTexture(record);
    }
    EXPECT_EQ(d3d::open_shared_handles(), handles + 3);
    // Dropping the last reference with three textures still registered must unregister all three,
    // delete their names and close the device once.
    interop.reset();
    for (GLuint name : names) EXPECT_EQ(glIsTexture(name), GL_FALSE);
    EXPECT_EQ(counting->calls["wglDXUnregisterObjectNV"], 3);
    EXPECT_EQ(counting->calls["wglDXCloseDeviceNV"], 1);
}

}  // namespace
}  // namespace vantle
