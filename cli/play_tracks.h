// mkvsplit play --video N --audio N --subtitle N: the tracks to play instead of the splitter's
// default choice, by TrackNumber.
//
// The switch is made through the splitter's track switching (its feature switch of type 23)
// while the graph is stopped, after the file is connected and before the graph runs; the output
// pins of the kinds switched are then connected to their sinks again, so that each connects with
// the media type of its new track. A kind whose pin does not exist (a subtitle track asked for
// when the default choice made no subtitle pin) is left without a track, as the splitter does.
// Application thread only.
#pragma once

#include <string>

#include "host/graph.h"
#include "platform/com/types.h"

struct TrackChoice {
  // TrackNumbers asked for; -2 leaves the kind as the splitter chose it.
  LONG video = -2;
  LONG audio = -2;
  LONG subtitle = -2;
  bool Any() const { return video != -2 || audio != -2 || subtitle != -2; }
  // After ApplyTrackChoice: the TrackNumber each switched kind now plays, as the splitter's track
  // information tells; 0 when the kind has no selected track.
  LONG playingVideo = 0;
  LONG playingAudio = 0;
  LONG playingSubtitle = 0;
};

// The usage text of the options below.
#define NV_TRACK_OPTIONS_USAGE "[--video N] [--audio N] [--subtitle N]"

// Takes one of "--video N", "--audio N", "--subtitle N" at argv[*i] (advancing *i past its value).
// N is a TrackNumber from 1 to 2147483647. 1: taken; 0: not one of these; -1: usage error.
int ParseTrackOption(int argc, char** argv, int* i, TrackChoice* choice);

// The TrackNumber a switched kind plays, for the pin of that name ("Video", "Audio",
// "Subtitle"); 0 when the kind was not switched or plays no track.
LONG ChosenTrack(const TrackChoice& choice, const std::u16string& pinName);

// Checks each asked TrackNumber against the splitter's track information: the file must have a
// track of that number, of the kind asked. S_OK (also when nothing is asked or the splitter gives
// no track information); S_FALSE with the usage error written (cli/args.h) naming the option.
HRESULT CheckTrackChoice(IBaseFilter* filter, const TrackChoice& choice);

// Switches the tracks of the playback's splitter as asked, reconnects the pins of the kinds
// switched and records what they now play. S_OK (also when nothing is asked); E_NOINTERFACE when the splitter has no track
// switching; the switch's failure (E_NOTIMPL when the graph is not stopped); the failure of
// connecting a pin again.
HRESULT ApplyTrackChoice(CPlaybackGraph* playback, TrackChoice* choice);
