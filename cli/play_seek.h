// mkvsplit play --seek-at T1:S1[,T2:S2...]: seeks while the graph runs.
//
// After T1 seconds of play the graph is sought to S1, then after T2 seconds of play to S2, and
// so on. Play time is the presentation time played so far, summed over the segments: a seek ends
// a segment at its trigger time, and the next segment adds the sample times (relative to its
// start) it reaches. T values must increase. A seek whose time is not reached before the stream
// ends is not made.
//
// The sample that reaches a trigger time holds its pin's delivery until the seek begins, so the
// seek is made while that pin is still playing (the stream cannot end meanwhile) however fast the
// graph runs. Seeks are made from a thread of their own, never from a delivering thread.
//
// Threads: ParseOption, Start and Finish on the application thread; OnEvent on the sinks'
// delivering threads; Busy on any thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/graph.h"
#include "host/sink.h"

class CPlaySeeker {
 public:
  CPlaySeeker() = default;
  ~CPlaySeeker();
  CPlaySeeker(const CPlaySeeker&) = delete;
  CPlaySeeker& operator=(const CPlaySeeker&) = delete;

  // "--seek-at LIST" at argv[*i]: 1 when taken (*i moves to its value), 0 when argv[*i] is another
  // option, -1 when the list is malformed or a second --seek-at is given.
  int ParseOption(int argc, char** argv, int* i);

  // Every record of the sink of pin pinName (the sinks' event callback).
  void OnEvent(const std::u16string& pinName, const SinkEvent& e);
  // Starts the seeking thread for a graph that runs (nothing without seeks).
  void Start(CFilterGraph* graph);
  // False from the moment a seek is triggered until the graph has been sought: the graph may look
  // complete meanwhile (an end of stream from before the seek), and is not. *triggered: the seeks
  // triggered so far, so that a caller can tell whether one began and ended between two calls.
  bool Idle(std::uint64_t* triggered);
  // Ends the seeking thread; seeks not yet triggered are not made.
  void Finish();

 private:
  struct Point {
    REFERENCE_TIME rtAt;      // play time that triggers the seek
    REFERENCE_TIME rtTarget;  // where the graph is sought
  };
  struct PinState {
    std::u16string name;
    std::size_t segment = 0;  // NewSegments seen
  };
  void ThreadProc();

  std::vector<Point> m_points;
  CFilterGraph* m_pGraph = nullptr;  // not counted: the graph outlives Finish
  std::thread m_thread;
  std::mutex m_lock;
  std::condition_variable m_cond;
  std::vector<PinState> m_pins;
  std::size_t m_next = 0;          // the next seek to trigger; also the segment it ends
  REFERENCE_TIME m_rtBase = 0;     // play time at the start of the current segment
  bool m_bTriggered = false;       // seek m_next is due
  bool m_bSeeking = false;         // triggered and not yet done
  std::uint64_t m_triggered = 0;   // seeks triggered
  bool m_bFinish = false;
  std::uint64_t m_released = 0;    // seeks begun; a held delivery waits for this to move
};
