// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The alert sound: plays a sound file through the desktop's event-sound
// library and returns when it has finished, the event loop running meanwhile.
#include <QString>
#include <functional>

// Plays the file and returns once it has played to its end. A file that is
// missing or cannot be played gives the sound theme's default event sound
// instead. Nothing is reported: a sound that cannot be played at all (no
// sound server) simply returns. The wait is bounded by the file's length plus
// a margin (a fixed bound when the length is unknown); a sound that has not
// finished by then is cancelled. When the program is ending (the event loop
// has been told to exit) the sound is cancelled and the call returns.
void sndPlaySound(const QString& fileName);

// Replaces what sndPlaySound does, so that tests can record the sounds asked
// for without playing them; an empty player restores real playback. Returns
// the previous player.
using SoundPlayer = std::function<void(const QString& fileName)>;
SoundPlayer SetSoundPlayer(SoundPlayer player);

// The playing time of a WAV file in milliseconds, read from its header and
// limited by the data the file really holds; -1 when it is not a WAV file
// whose length can be told.
qint64 WavDurationMs(const QString& fileName);
