// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Sound.h"

#include "platform/Application.h"
#include "platform/Identity.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <canberra.h>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// How much longer than the file's own length a sound may take to report
// that it has finished: sound servers buffer, and report late.
constexpr qint64 kMarginMs = 3000;
// The bound for a sound whose length is unknown (theme sounds, files that
// are not WAV files).
constexpr qint64 kUnknownLengthBoundMs = 10000;
// How long the program's end waits for the sound thread to stop.
constexpr auto kStopWait = std::chrono::seconds(2);

// The theme's default event sounds, tried in this order.
constexpr const char* kDefaultEvents[] = {"message-new-email", "bell"};

SoundPlayer& installedPlayer() {
    static SoundPlayer player;
    return player;
}

// Every libcanberra call runs on a thread of its own: starting a sound waits
// for the sound server to set up the stream, and a server that has stopped
// answering would otherwise hold the user interface for as long as the
// server's own time-outs take.
struct Job {
    enum Kind { Play, Cancel, Quit } kind = Play;
    uint32_t id = 0;
    QByteArray key;
    QByteArray value;
};

// What the main thread, the sound thread and libcanberra's own thread share.
// The sound thread holds it until it has ended, so that a thread left behind
// at the program's end never touches freed memory.
struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended;
    std::deque<Job> jobs;
    bool stopped = false;
    // Receives the reports on the main thread; cleared at the program's end.
    QObject* receiver = nullptr;
};

void finished(uint32_t id, int error);

// Hands a sound's outcome to the main thread. Called on the sound thread and
// on libcanberra's thread.
void report(Shared* shared, uint32_t id, int error) {
    const std::lock_guard lock(shared->mutex);
    if (shared->receiver)
        QMetaObject::invokeMethod(
            shared->receiver, [id, error] { finished(id, error); }, Qt::QueuedConnection);
}

void finishCallback(ca_context*, uint32_t id, int error, void* userdata) {
    report(static_cast<Shared*>(userdata), id, error);
}

// Whether a failure means the connection to the sound server is gone: the
// context is then made afresh at the next sound, which connects again.
bool connectionLost(int error) {
    return error == CA_ERROR_DISCONNECTED || error == CA_ERROR_STATE || error == CA_ERROR_FORKED;
}

ca_context* makeContext(const QByteArray& applicationName) {
    ca_context* c = nullptr;
    if (ca_context_create(&c) < 0)
        return nullptr;
    if (!applicationName.isEmpty())
        ca_context_change_props(c, CA_PROP_APPLICATION_NAME, applicationName.constData(), nullptr);
    return c;
}

void soundThread(std::shared_ptr<Shared> shared, QByteArray applicationName) {
    // Made with the first sound, so an idle program holds no connection to
    // the sound server; connecting is tried again with every sound until it
    // succeeds.
    ca_context* c = nullptr;
    for (;;) {
        Job job;
        {
            std::unique_lock lock(shared->mutex);
            shared->wake.wait(lock, [&] { return !shared->jobs.empty(); });
            job = std::move(shared->jobs.front());
            shared->jobs.pop_front();
        }
        if (job.kind == Job::Quit)
            break;
        if (job.kind == Job::Cancel) {
            if (c)
                ca_context_cancel(c, job.id);
            continue;
        }
        if (!c)
            c = makeContext(applicationName);
        if (!c) {
            report(shared.get(), job.id, CA_ERROR_OOM);
            continue;
        }
        ca_proplist* props = nullptr;
        if (ca_proplist_create(&props) < 0) {
            report(shared.get(), job.id, CA_ERROR_OOM);
            continue;
        }
        ca_proplist_sets(props, job.key.constData(), job.value.constData());
        ca_proplist_sets(props, CA_PROP_MEDIA_ROLE, "event");
        const int started = ca_context_play_full(c, job.id, props, finishCallback, shared.get());
        ca_proplist_destroy(props);
        if (started < 0) {
            report(shared.get(), job.id, started);
            if (connectionLost(started)) {
                ca_context_destroy(c);
                c = nullptr;
            }
        }
    }
    // Stops libcanberra's thread: no finish report comes after this.
    if (c)
        ca_context_destroy(c);
    const std::lock_guard lock(shared->mutex);
    shared->stopped = true;
    shared->ended.notify_all();
}

// One sound being waited for.
struct Wait {
    QEventLoop* loop = nullptr;
    bool finished = false;
    int error = CA_SUCCESS;
};

// The main thread's side: the sound thread, and the sounds waited for.
// Created with the first sound, destroyed with the application object.
struct Player {
    QObject receiver;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    std::thread thread;
    std::map<uint32_t, Wait*> waits;
    uint32_t lastId = 0;

    void post(Job job) {
        {
            const std::lock_guard lock(shared->mutex);
            shared->jobs.push_back(std::move(job));
        }
        shared->wake.notify_one();
    }

    // A sound still waiting for its turn is dropped; one already started is
    // cancelled.
    void cancel(uint32_t id) {
        {
            const std::lock_guard lock(shared->mutex);
            auto& jobs = shared->jobs;
            const auto it = std::find_if(jobs.begin(), jobs.end(),
                                         [id](const Job& job) { return job.kind == Job::Play && job.id == id; });
            if (it != jobs.end()) {
                jobs.erase(it);
                return;
            }
            jobs.push_back(Job{Job::Cancel, id, {}, {}});
        }
        shared->wake.notify_one();
    }
};

Player* player = nullptr;

void finished(uint32_t id, int error) {
    if (!player)
        return;
    const auto it = player->waits.find(id);
    if (it == player->waits.end())
        return; // a sound already given up
    it->second->finished = true;
    it->second->error = error;
    it->second->loop->quit();
}

void shutdown() {
    if (!player)
        return;
    {
        const std::lock_guard lock(player->shared->mutex);
        player->shared->receiver = nullptr;
        player->shared->jobs.clear();
        player->shared->jobs.push_back(Job{Job::Quit, 0, {}, {}});
    }
    player->shared->wake.notify_one();
    bool stopped;
    {
        std::unique_lock lock(player->shared->mutex);
        stopped = player->shared->ended.wait_for(lock, kStopWait, [] { return player->shared->stopped; });
    }
    // A thread held up by a sound server that no longer answers is left
    // behind rather than holding up the program's end.
    if (stopped)
        player->thread.join();
    else
        player->thread.detach();
    delete player;
    player = nullptr;
}

Player* ensurePlayer() {
    if (!player) {
        player = new Player;
        player->shared->receiver = &player->receiver;
        player->thread = std::thread(soundThread, player->shared, ProgramIdentity().DisplayName.toUtf8());
        qAddPostRoutine(shutdown);
    }
    return player;
}

enum class Outcome { Finished, Failed, Unfinished };

// Starts one sound, described by one property, and waits with the event
// loop running until it has finished, it has failed, the bound has run out
// or the program is ending. An unfinished sound is cancelled.
Outcome playAndWait(const char* key, const QByteArray& value, qint64 boundMs, int* error) {
    Player* p = ensurePlayer();
    QEventLoop loop;
    Wait wait;
    wait.loop = &loop;
    const uint32_t id = ++p->lastId;
    p->waits[id] = &wait;
    p->post(Job{Job::Play, id, QByteArray(key), value});

    QTimer bound;
    bound.setSingleShot(true);
    bound.setTimerType(Qt::PreciseTimer);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    bound.start(static_cast<int>(std::min<qint64>(boundMs, std::numeric_limits<int>::max())));
    // Returns at once when the program has been told to end.
    loop.exec();
    p->waits.erase(id);
    if (!wait.finished) {
        p->cancel(id);
        return Outcome::Unfinished;
    }
    *error = wait.error;
    return wait.error == CA_SUCCESS ? Outcome::Finished : Outcome::Failed;
}

// Whether a failure lies with the file rather than with the sound output:
// only then is the default sound worth trying.
bool fileFault(int error) {
    switch (error) {
    case CA_ERROR_NODRIVER:
    case CA_ERROR_NOTAVAILABLE:
    case CA_ERROR_DISCONNECTED:
    case CA_ERROR_STATE:
    case CA_ERROR_DISABLED:
    case CA_ERROR_FORKED:
    case CA_ERROR_CANCELED:
    case CA_ERROR_DESTROYED:
    case CA_ERROR_OOM:
        return false;
    default:
        return true;
    }
}

quint32 le32(const char* p) {
    return qFromLittleEndian<quint32>(p);
}

} // namespace

SoundPlayer SetSoundPlayer(SoundPlayer newPlayer) {
    return std::exchange(installedPlayer(), std::move(newPlayer));
}

qint64 WavDurationMs(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    char header[12];
    if (file.read(header, 12) != 12 || memcmp(header, "RIFF", 4) != 0 || memcmp(header + 8, "WAVE", 4) != 0)
        return -1;
    quint32 byteRate = 0;
    // Walk the chunks up to the data; a handful is all a WAV file has.
    for (int chunks = 0; chunks < 64; ++chunks) {
        char chunk[8];
        if (file.read(chunk, 8) != 8)
            return -1;
        const quint32 size = le32(chunk + 4);
        const qint64 body = file.pos();
        if (memcmp(chunk, "fmt ", 4) == 0) {
            char fmt[16];
            if (size < 16 || file.read(fmt, 16) != 16)
                return -1;
            byteRate = le32(fmt + 8);
        } else if (memcmp(chunk, "data", 4) == 0) {
            if (byteRate == 0)
                return -1;
            // A header may claim more data than the file holds (a recording
            // that was cut short): the file's size decides.
            const qint64 bytes = std::min<qint64>(size, file.size() - body);
            return bytes * 1000 / byteRate;
        }
        // Chunks are padded to an even length.
        if (!file.seek(body + size + (size & 1)))
            return -1;
    }
    return -1;
}

void sndPlaySound(const QString& fileName) {
    if (installedPlayer()) {
        const SoundPlayer play = installedPlayer();
        play(fileName);
        return;
    }
    if (!QCoreApplication::instance() || (Application && Application->Terminated()))
        return;
    int error = CA_SUCCESS;
    if (!fileName.isEmpty()) {
        const QString path = QFileInfo(fileName).absoluteFilePath();
        const qint64 length = WavDurationMs(path);
        const qint64 bound = length >= 0 ? length + kMarginMs : kUnknownLengthBoundMs;
        if (playAndWait(CA_PROP_MEDIA_FILENAME, QFile::encodeName(path), bound, &error) != Outcome::Failed ||
            !fileFault(error))
            return;
    }
    for (const char* event : kDefaultEvents) {
        if (playAndWait(CA_PROP_EVENT_ID, QByteArray(event), kUnknownLengthBoundMs, &error) != Outcome::Failed ||
            error != CA_ERROR_NOTFOUND)
            return;
    }
}
