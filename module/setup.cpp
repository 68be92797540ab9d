// The module's class table and the registration record of the splitter filter.
#include "module/setup.h"

#include "platform/dshow/dll_entry.h"

namespace {

// The media types of the registered pins, by their registry values.
NV_DEFINE_GUID(kMediaTypeStream, 0xE436EB83, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
NV_DEFINE_GUID(kMediaTypeAudio, 0x73647561, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
NV_DEFINE_GUID(kMediaTypeVideo, 0x73646976, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
NV_DEFINE_GUID(kSubtypeMpeg1AudioPayload, 0x00000050, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
NV_DEFINE_GUID(kSubtypeMpeg1Packet, 0xE436EB80, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
NV_DEFINE_GUID(kSubtypeMpeg1Payload, 0xE436EB81, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
NV_DEFINE_GUID(kGuidNull, 0x00000000, 0x0000, 0x0000, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00);

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {
    {&kMediaTypeStream, &kGuidNull},
};
const AMOVIESETUP_MEDIATYPE kAudioTypes[] = {
    {&kMediaTypeAudio, &kSubtypeMpeg1AudioPayload},
    {&kMediaTypeAudio, &kSubtypeMpeg1Packet},
};
const AMOVIESETUP_MEDIATYPE kVideoTypes[] = {
    {&kMediaTypeVideo, &kSubtypeMpeg1Payload},
};

// The pin records keep their names in writable arrays: the record's name field is not const.
WCHAR g_inputName[] = NV_WIDE("Input");
WCHAR g_audioName[] = NV_WIDE("Audio");
WCHAR g_videoName[] = NV_WIDE("Video");

//  name          rendered output zero  many   connects to filter / pin  types
const AMOVIESETUP_PIN kPins[] = {
    {g_inputName, FALSE, FALSE, FALSE, FALSE, &kGuidNull, nullptr, 1, kInputTypes},
    {g_audioName, FALSE, TRUE, TRUE, FALSE, &kGuidNull, nullptr, 2, kAudioTypes},
    {g_videoName, FALSE, TRUE, TRUE, FALSE, &kGuidNull, nullptr, 1, kVideoTypes},
};

}  // namespace

const AMOVIESETUP_FILTER g_SplitterSetup = {
    &CLSID_NorvaneMkvSplitter, NV_WIDE(NV_SPLITTER_NAME), kSplitterMerit,
    static_cast<UINT>(sizeof(kPins) / sizeof(kPins[0])), kPins, nullptr,
};

// The module's class table: the splitter filter, without an initialisation routine; on Windows
// also its property page (a COM class with no filter record).
CFactoryTemplate g_Templates[] = {
    {NV_WIDE(NV_SPLITTER_NAME), &CLSID_NorvaneMkvSplitter, CreateSplitterInstance, nullptr, &g_SplitterSetup},
#ifdef _WIN32
    {NV_WIDE(NV_SPLITTER_NAME " Property Page"), &CLSID_NorvaneMkvPropertyPage, CreatePropertyPageInstance, nullptr,
     nullptr},
#endif
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
