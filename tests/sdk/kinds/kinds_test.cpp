#include "sdk/kinds/Kinds.h"

#include "sdk/device/Device.h"
#include "sdk/device/DeviceSettings.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using kry::DeviceForm;
using kry::DeviceKind;

// Every kind has one descriptor, every form one kind, and a descriptor has all it must.
TEST(KindTable, ListsEveryKindOnceWithWhatTheScreensAndTheRegistryUse) {
    std::set<DeviceKind> kinds;
    std::set<DeviceForm> forms;
    for (const kry::KindDescriptor* d : kry::kindTable()) {
        SCOPED_TRACE(kry::storedValue(d->kind));
        EXPECT_TRUE(kinds.insert(d->kind).second);
        EXPECT_FALSE(d->nameKey.empty());
        EXPECT_FALSE(d->forms.empty());
        for (const auto& f : d->forms) {
            EXPECT_TRUE(forms.insert(f.form).second);
            EXPECT_FALSE(f.view.empty());
            EXPECT_EQ(&kry::descriptorOfForm(f.form), d);
        }
        ASSERT_NE(d->editForm, nullptr);
        ASSERT_NE(d->detail, nullptr);
        ASSERT_NE(d->capabilities, nullptr);
        ASSERT_NE(d->keepLearned, nullptr);
        EXPECT_EQ(&kry::descriptorOf(d->kind), d);
    }
    for (DeviceKind k : kry::kDeviceKinds) EXPECT_EQ(kinds.count(k), 1u);
    EXPECT_EQ(kry::kindTable().size(), std::size(kry::kDeviceKinds));
    // The registry's view of the table: the same descriptors, in the same order, each with its
    // factory.
    ASSERT_EQ(kry::allKinds().size(), kry::kindTable().size());
    for (size_t i = 0; i < kry::allKinds().size(); ++i) {
        EXPECT_EQ(&kry::allKinds()[i]->descriptor, kry::kindTable()[i]);
        EXPECT_NE(kry::allKinds()[i]->make, nullptr);
    }
}

// The add screen's chooser offers the forms in the order it always has (its saved choices and the
// screens' tests count on it).
TEST(KindTable, FormsKeepTheChoosersOrder) {
    const std::vector<DeviceForm> order = {DeviceForm::P2P, DeviceForm::IPAddress, DeviceForm::Domain,
                                           DeviceForm::Stream, DeviceForm::Onvif};
    const auto all = kry::allForms();
    ASSERT_GE(all.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(all[i].form, order[i]) << i;
        EXPECT_EQ(kry::formIndex(order[i]), int(i));
    }
    // The cloud list takes P2P recorders only.
    for (const auto& f : all) EXPECT_EQ(f.cloud, f.form == DeviceForm::P2P);
}

// Each form names its text fields (the device's name first) once among all forms, but a form
// shown in another's view (the MJPEG camera's in the stream camera's, relabelled) names that view's
// fields, the same ones in the same order, with their labels' outlets (the form shown puts its own
// texts on them), and what it hides of the view is named; a form read through the table says where
// every field goes and what it shows.
TEST(KindTable, FormsNameTheirFieldsOnce) {
    std::set<std::string> outlets;
    std::map<std::string, std::vector<std::string>> byView;
    std::map<std::string, int> formsOfView;
    for (const auto& f : kry::allForms()) ++formsOfView[f.view];
    for (const auto& f : kry::allForms()) {
        SCOPED_TRACE(f.view);
        ASSERT_FALSE(f.fields.empty());
        std::vector<std::string> names;
        for (const auto& field : f.fields) names.push_back(field.outlet + "/" + field.labelOutlet);
        for (const auto& name : f.hides) EXPECT_FALSE(name.empty());
        if (formsOfView[f.view] > 1)
            for (const auto& field : f.fields) EXPECT_FALSE(field.labelOutlet.empty()) << field.outlet;
        else
            EXPECT_TRUE(f.hides.empty()) << "a view of one form has nothing of another's to hide";
        if (f.fields.front().store) {
            EXPECT_TRUE(f.fields.front().required);
            for (const auto& field : f.fields) {
                EXPECT_NE(field.store, nullptr) << field.outlet;
                EXPECT_NE(field.show, nullptr) << field.outlet;
            }
        }
        if (auto seen = byView.find(f.view); seen != byView.end()) {
            EXPECT_EQ(names, seen->second) << "a view's fields are the same whichever form shows it";
            continue;
        }
        byView[f.view] = names;
        for (const auto& field : f.fields) EXPECT_TRUE(outlets.insert(field.outlet).second) << field.outlet;
    }
}

// A typed address is taken apart by the kind whose address it is (credentials out), the stores'
// split by the first kind that takes it; a trial's result in a kind's own words where it has them.
TEST(KindTable, AddressesSplitByTheirKindsAndResultsInTheKindsWords) {
    struct Case {
        const char* typed;
        bool valid;
        const char* address;
        const char* user;
        const char* password;
    };
    const Case cases[] = {
        {"rtsp://admin:p%40ss@192.0.2.9:8554/ch1", true, "rtsp://192.0.2.9:8554/ch1", "admin", "p@ss"},
        {"http://viewer:secret@192.0.2.9:8080/video.mjpg", true, "http://192.0.2.9:8080/video.mjpg", "viewer",
         "secret"},
        {" http://192.0.2.9/video ", true, "http://192.0.2.9/video", "", ""},
        {"https://192.0.2.9/video", false, "", "", ""},
        {"ftp://192.0.2.9/video", false, "", "", ""},
        {"not an address, user:pw@host", false, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const StreamAddressParts p = kry::splitAnyAddress(c.typed);
        EXPECT_EQ(p.valid, c.valid);
        EXPECT_EQ(p.address, c.address);
        EXPECT_EQ(p.user, c.user);
        EXPECT_EQ(p.password, c.password);
        EXPECT_EQ(p.hadCredentials, *c.user != 0);
    }
    // Each kind's own split takes its own addresses only.
    const auto& rtsp = kry::descriptorOf(DeviceKind::Rtsp);
    const auto& mjpeg = kry::descriptorOf(DeviceKind::Mjpeg);
    ASSERT_NE(rtsp.splitAddress, nullptr);
    ASSERT_NE(mjpeg.splitAddress, nullptr);
    EXPECT_FALSE(rtsp.splitAddress("http://192.0.2.9/video").valid);
    EXPECT_FALSE(mjpeg.splitAddress("rtsp://192.0.2.9/video").valid);
    EXPECT_EQ(kry::descriptorOf(DeviceKind::Recorder).splitAddress, nullptr);
    // Own words: the MJPEG camera's for a bad address, the stream camera's none.
    EXPECT_EQ(mjpeg.trial.ownMessage(-43), "mjpeg_alertBadAddress");
    EXPECT_EQ(mjpeg.trial.ownMessage(-42), "mjpeg_alertNotMjpeg");
    EXPECT_EQ(mjpeg.trial.ownMessage(-56), "mjpeg_alertTooLarge");
    EXPECT_EQ(mjpeg.trial.ownMessage(-41), "");
    for (int result : {-43, -42, -56}) EXPECT_EQ(rtsp.trial.ownMessage(result), "") << result;
}

// The domain form through the table: the record of a recorder reached by its domain name, shown
// back as typed.
TEST(KindTable, TheDomainFormMakesARecorderReachedByItsDomain) {
    const auto all = kry::allForms();
    const auto domain = all[size_t(kry::formIndex(DeviceForm::Domain))];
    const std::vector<std::string> typed = {"Gate", "nvr.example.test", "admin", "6036", "secret"};
    ASSERT_EQ(domain.fields.size(), typed.size());
    DeviceInfo rec;
    for (size_t i = 0; i < typed.size(); ++i) domain.fields[i].store(rec, typed[i]);
    std::string key;
    ASSERT_NE(domain.complete, nullptr);
    EXPECT_TRUE(domain.complete(rec, &key));
    EXPECT_EQ(rec.devname(), "Gate");
    EXPECT_EQ(rec.domain(), "nvr.example.test");
    EXPECT_EQ(rec.userName(), "admin");
    EXPECT_EQ(rec.port(), 6036);
    EXPECT_EQ(rec.passwd(), "secret");
    EXPECT_EQ(rec.reach(), DeviceInfo::Reach::Domain);
    EXPECT_EQ(rec.isP2P(), "2");
    for (size_t i = 0; i < typed.size(); ++i) EXPECT_EQ(domain.fields[i].show(rec), typed[i]);
    EXPECT_EQ(kry::descriptorOf(rec).editForm(rec), DeviceForm::Domain);
}

struct RecordCase {
    const char* name;
    const char* kind;
    const char* isP2P;
    const char* domain;
    DeviceKind wantKind;
    DeviceForm wantEdit;
};

TEST(KindTable, AStoredRecordFindsItsKindAndTheFormItIsEditedIn) {
    const RecordCase cases[] = {
        {"recorder by P2P", "0", "1", "", DeviceKind::Recorder, DeviceForm::P2P},
        {"recorder by address", "0", "0", "", DeviceKind::Recorder, DeviceForm::IPAddress},
        {"recorder by domain", "0", "2", "cam.example.test", DeviceKind::Recorder, DeviceForm::Domain},
        {"stream camera", "1", "0", "", DeviceKind::Rtsp, DeviceForm::Stream},
        // An ONVIF camera is edited in the address form, as a recorder by IP is.
        {"ONVIF camera", "2", "0", "", DeviceKind::Onvif, DeviceForm::IPAddress},
        {"unknown kind", "7", "1", "", DeviceKind::Recorder, DeviceForm::P2P},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceInfo d;
        d.setKind(c.kind);
        d.setIsP2P(c.isP2P);
        d.setDomain(c.domain);
        const auto& desc = kry::descriptorOf(d);
        EXPECT_EQ(desc.kind, c.wantKind);
        EXPECT_EQ(desc.editForm(d), c.wantEdit);
    }
}

TEST(KindTable, CapabilitiesByKindAndWhatAnOnvifCameraSaidOfItself) {
    DeviceInfo recorder, stream, onvif, bare;
    stream.setDeviceKind(DeviceKind::Rtsp);
    onvif.setDeviceKind(DeviceKind::Onvif);
    onvif.setCaps("events,ptz,talk");
    bare.setDeviceKind(DeviceKind::Onvif);
    bare.setCaps("ptzx,searching");
    const auto all = kry::descriptorOf(recorder).capabilities(recorder);
    EXPECT_TRUE(all.talk && all.ptz && all.mosaic && all.keypad && all.recordSearch && all.settings);
    const auto none = kry::descriptorOf(stream).capabilities(stream);
    EXPECT_FALSE(none.talk || none.ptz || none.mosaic || none.keypad || none.recordSearch || none.settings);
    const auto said = kry::descriptorOf(onvif).capabilities(onvif);
    EXPECT_TRUE(said.ptz && said.talk && said.settings);
    EXPECT_FALSE(said.recordSearch || said.mosaic || said.keypad);
    // Whole words only.
    const auto b = kry::descriptorOf(bare).capabilities(bare);
    EXPECT_FALSE(b.ptz || b.recordSearch || b.talk);
    EXPECT_TRUE(b.settings);
}

TEST(KindTable, TheHomeTreeLineOfEachKind) {
    DeviceInfo p2p, ip, domain, stream, onvif;
    p2p.setIsP2P("1");
    p2p.setUuid("ABCD1234");
    ip.setIpaddr("192.0.2.7");
    domain.setIsP2P("2");
    domain.setDomain("nvr.example.test");
    stream.setDeviceKind(DeviceKind::Rtsp);
    stream.setMainAddress("rtsp://192.0.2.9/main");
    onvif.setDeviceKind(DeviceKind::Onvif);
    onvif.setIpaddr("192.0.2.10");
    onvif.setNPort("8080");
    EXPECT_EQ(kry::descriptorOf(p2p).detail(p2p), "ABCD1234");
    EXPECT_EQ(kry::descriptorOf(ip).detail(ip), "192.0.2.7");
    EXPECT_EQ(kry::descriptorOf(domain).detail(domain), "nvr.example.test");
    EXPECT_EQ(kry::descriptorOf(stream).detail(stream), "rtsp://192.0.2.9/main");
    EXPECT_EQ(kry::descriptorOf(onvif).detail(onvif), "192.0.2.10:8080");
    EXPECT_TRUE(kry::descriptorOf(p2p).detailKey.empty());
    EXPECT_EQ(kry::descriptorOf(stream).detailKey, "home_cameraDetail");
    EXPECT_EQ(kry::descriptorOf(onvif).detailKey, "home_onvifDetail");
    EXPECT_TRUE(kry::descriptorOf(stream).singleChannel);
    EXPECT_FALSE(kry::descriptorOf(onvif).singleChannel);
}

// What a trial learned that a record keeps, per kind: the registry copies it from the trial's
// device object into the facade's answer, the forms from the answer into the record they store.
TEST(KindTable, WhatATrialLearnedThatTheRecordKeeps) {
    struct Case {
        DeviceKind kind;
        const char* learnedTransport;
        const char* wantMain;
        const char* wantSub;
        const char* wantCaps;
        const char* wantTransport;
    };
    const Case cases[] = {
        {DeviceKind::Recorder, "3", "rtsp://old/main", "", "", "2"},
        // An automatic transport kept as what worked; none learned keeps the record's.
        {DeviceKind::Rtsp, "3", "rtsp://old/main", "", "", "3"},
        {DeviceKind::Rtsp, "", "rtsp://old/main", "", "", "2"},
        // What an ONVIF camera said of itself: its first channel's streams and its services.
        {DeviceKind::Onvif, "3", "rtsp://cam/main", "rtsp://cam/sub", "ptz,search", "2"},
        {DeviceKind::Mjpeg, "3", "rtsp://old/main", "", "", "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kry::storedValue(c.kind));
        DeviceInfo learned;
        learned.setMainAddress("rtsp://cam/main");
        learned.setSubAddress("rtsp://cam/sub");
        learned.setCaps("ptz,search");
        learned.setTransport(c.learnedTransport);
        DeviceInfo record;
        record.setDeviceKind(c.kind);
        record.setMainAddress("rtsp://old/main");
        record.setTransport("2");
        kry::descriptorOf(record).keepLearned(learned, record);
        EXPECT_EQ(record.mainAddress(), c.wantMain);
        EXPECT_EQ(record.subAddress(), c.wantSub);
        EXPECT_EQ(record.caps(), c.wantCaps);
        EXPECT_EQ(record.transport(), c.wantTransport);
    }
}

// The settings screen a device opens and what the playback screen says of one without recordings
// come from its kind: a camera that describes itself opens the camera's screen; one that may stop
// offering its recording search has its refusal said as having none.
TEST(KindTable, EachKindNamesItsSettingsScreenAndHowItHasNoRecordings) {
    struct Case {
        DeviceKind kind;
        kry::SettingsScreen settings;
        const char* noneKey;
        bool refusalMeansNone;
    };
    const Case cases[] = {
        {DeviceKind::Recorder, kry::SettingsScreen::DevicePages, "", false},
        {DeviceKind::Rtsp, kry::SettingsScreen::DevicePages, "playback_cameraKeepsNone", false},
        {DeviceKind::Onvif, kry::SettingsScreen::CameraDescription, "playback_onvifNoSearch", true},
        {DeviceKind::Mjpeg, kry::SettingsScreen::DevicePages, "playback_cameraKeepsNone", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kry::storedValue(c.kind));
        const auto& d = kry::descriptorOf(c.kind);
        EXPECT_EQ(d.settingsScreen, c.settings);
        EXPECT_EQ(d.recordSearch.noneKey, c.noneKey);
        EXPECT_EQ(d.recordSearch.refusalMeansNone, c.refusalMeansNone);
        // A kind without a recording search says why.
        DeviceInfo record;
        record.setDeviceKind(c.kind);
        if (!d.capabilities(record).recordSearch) {
            EXPECT_FALSE(d.recordSearch.noneKey.empty());
        }
    }
}

// The factory makes the device object of the record's kind (nothing connects before a login); a
// record of no known kind is made as a recorder, as it reads.
TEST(KindTable, TheFactoryMakesADeviceOfItsKind) {
    DeviceInfo unknown, recorder;
    unknown.setKind("7");
    recorder.setDeviceKind(DeviceKind::Recorder);
    EXPECT_EQ(kry::factoryOf(unknown), kry::factoryOf(recorder));
    for (const kry::KindDescriptor* d : kry::kindTable()) {
        SCOPED_TRACE(kry::storedValue(d->kind));
        DeviceInfo info;
        info.setDeviceKind(d->kind);
        info.setIpaddr("127.0.0.1");
        info.setNPort("1");
        info.setMainAddress("rtsp://127.0.0.1:1/x");
        auto dev = kry::factoryOf(info)(info, 0, DeviceSettings{});
        ASSERT_NE(dev, nullptr);
        EXPECT_EQ(dev->kind(), kry::storedValue(d->kind));
        EXPECT_EQ(dev->get_dev_id(), 0);
    }
}

} // namespace
