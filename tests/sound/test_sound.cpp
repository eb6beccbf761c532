// SPDX-License-Identifier: GPL-3.0-or-later
// The alert sound against a real PulseAudio daemon with a null sink, started
// by the test in a private home and runtime directory.
#include "platform/Sound.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtEndian>
#include <cmath>
#include <csignal>
#include <sys/prctl.h>

namespace {

// A PCM WAV file of the given length: a quiet 440 Hz tone.
struct WavFormat {
    int ms = 500;
    quint32 rate = 44100;
    quint16 channels = 1;
    quint16 bits = 16;
    // A chunk of odd length between the format and the data.
    bool oddChunk = false;
    // The data size the header claims, when it differs from what is written.
    qint64 claimedBytes = -1;
    bool withFormat = true;
};

QByteArray le16(quint16 v) {
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}
QByteArray le32(quint32 v) {
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray makeWav(const WavFormat& wav) {
    const quint16 blockAlign = wav.channels * wav.bits / 8;
    const quint32 frames = static_cast<quint32>(qint64(wav.rate) * wav.ms / 1000);
    QByteArray samples;
    samples.reserve(frames * blockAlign);
    for (quint32 i = 0; i < frames; ++i) {
        const double v = 0.1 * std::sin(2 * M_PI * 440.0 * i / wav.rate);
        for (int c = 0; c < wav.channels; ++c) {
            if (wav.bits == 8)
                samples.append(static_cast<char>(128 + std::lround(v * 127)));
            else
                samples.append(le16(static_cast<quint16>(static_cast<qint16>(std::lround(v * 32767)))));
        }
    }
    QByteArray body = "WAVE";
    if (wav.withFormat) {
        body += "fmt " + le32(16) + le16(1) + le16(wav.channels) + le32(wav.rate) + le32(wav.rate * blockAlign) +
                le16(blockAlign) + le16(wav.bits);
    }
    if (wav.oddChunk)
        body += "LIST" + le32(5) + QByteArray("INFOx") + QByteArray(1, '\0');
    const qint64 claimed = wav.claimedBytes >= 0 ? wav.claimedBytes : samples.size();
    body += "data" + le32(static_cast<quint32>(claimed)) + samples;
    return "RIFF" + le32(static_cast<quint32>(body.size())) + body;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

class TestSound : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString runtimeDir;
    QString wav; // 0.5 s
    QProcess* daemon = nullptr;

    QString path(const QString& name) const { return dir.filePath(name); }

    // Runs pactl against the test's daemon; empty when it fails.
    static QString pactl(const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral("pactl"), args);
        if (!p.waitForFinished(3000) || p.exitCode() != 0) {
            p.kill();
            p.waitForFinished(1000);
            return {};
        }
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    bool startDaemon() {
        if (daemon && daemon->state() == QProcess::Running)
            return true;
        delete daemon;
        daemon = new QProcess;
        daemon->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        daemon->setStandardOutputFile(QProcess::nullDevice());
        // The daemon goes with the test, even when the test dies.
        daemon->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        daemon->start(QStringLiteral("pulseaudio"),
                      {QStringLiteral("--daemonize=no"), QStringLiteral("-n"), QStringLiteral("--exit-idle-time=-1"),
                       QStringLiteral("--use-pid-file=no"), QStringLiteral("--realtime=no"),
                       QStringLiteral("--high-priority=no"), QStringLiteral("--log-level=error"),
                       QStringLiteral("--load=module-null-sink"),
                       QStringLiteral("--load=module-native-protocol-unix")});
        if (!daemon->waitForStarted(5000))
            return false;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 10000) {
            if (QFile::exists(runtimeDir + QStringLiteral("/pulse/native")) &&
                !pactl({QStringLiteral("info")}).isEmpty())
                return true;
            QTest::qWait(100);
        }
        return false;
    }

    void stopDaemon() {
        if (!daemon)
            return;
        ::kill(static_cast<pid_t>(daemon->processId()), SIGCONT);
        daemon->terminate();
        if (!daemon->waitForFinished(5000)) {
            daemon->kill();
            daemon->waitForFinished(2000);
        }
        delete daemon;
        daemon = nullptr;
    }

    // Plays a file and measures the call. While it plays, a timer counts
    // ticks (the event loop runs) and, once, asks the daemon which streams
    // it is playing.
    struct Played {
        qint64 ms = 0;
        int ticks = 0;
        QString streams;
    };
    Played play(const QString& file, bool askDaemon = true) {
        Played result;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++result.ticks; });
        ticker.start(50);
        QTimer asker;
        asker.setSingleShot(true);
        QObject::connect(&asker, &QTimer::timeout, [&] {
            result.streams = pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")});
        });
        if (askDaemon)
            asker.start(150);
        QElapsedTimer t;
        t.start();
        sndPlaySound(file);
        result.ms = t.elapsed();
        return result;
    }

  private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        // A private home, runtime directory and bus address: the daemon and
        // the client meet here and nowhere else.
        runtimeDir = path(QStringLiteral("run"));
        QVERIFY(QDir().mkpath(runtimeDir));
        QVERIFY(QFile::setPermissions(runtimeDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(QDir().mkpath(path(QStringLiteral("home"))));
        qputenv("HOME", path(QStringLiteral("home")).toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", runtimeDir.toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", path(QStringLiteral("home/.config")).toLocal8Bit());
        qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path(QStringLiteral("no-bus"))).toLocal8Bit());
        qputenv("PULSE_SERVER", ("unix:" + runtimeDir + "/pulse/native").toLocal8Bit());
        // No client may start a daemon of its own.
        const QString clientConf = path(QStringLiteral("client.conf"));
        QVERIFY(writeFile(clientConf, "autospawn = no\n"));
        qputenv("PULSE_CLIENTCONFIG", clientConf.toLocal8Bit());
        qunsetenv("DISPLAY");

        wav = path(QStringLiteral("half.wav"));
        QVERIFY(writeFile(wav, makeWav({})));
    }

    void cleanupTestCase() { stopDaemon(); }

    void wavLength_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("ms");
        QTest::newRow("half a second, mono 16 bit") << makeWav({}) << qint64(500);
        QTest::newRow("stereo 8 bit at 16000") << makeWav({1250, 16000, 2, 8}) << qint64(1250);
        QTest::newRow("odd chunk before the data") << makeWav({.oddChunk = true}) << qint64(500);
        QTest::newRow("header claims more than the file holds")
            << makeWav({.ms = 300, .claimedBytes = 44100 * 2 * 60}) << qint64(300);
        QTest::newRow("data before any format") << makeWav({.withFormat = false}) << qint64(-1);
        QTest::newRow("not a WAV file") << QByteArray("plain text, not a sound\n") << qint64(-1);
        QTest::newRow("empty file") << QByteArray() << qint64(-1);
        QByteArray cut = makeWav({});
        cut.truncate(30);
        QTest::newRow("cut inside the format") << cut << qint64(-1);
    }
    void wavLength() {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, ms);
        const QString file = path(QStringLiteral("length.wav"));
        QVERIFY(writeFile(file, bytes));
        QCOMPARE(WavDurationMs(file), ms);
    }

    void wavLengthOfMissingFile() { QCOMPARE(WavDurationMs(path(QStringLiteral("nothing.wav"))), qint64(-1)); }

    void testPlayerReplacesPlayback() {
        QStringList asked;
        const SoundPlayer before = SetSoundPlayer([&](const QString& f) { asked << f; });
        QVERIFY(!before);
        QElapsedTimer t;
        t.start();
        sndPlaySound(wav);
        QVERIFY(t.elapsed() < 200);
        QCOMPARE(asked, QStringList{wav});
        const SoundPlayer mine = SetSoundPlayer({});
        QVERIFY(mine);
    }

    // Runs before any daemon has been started: the first sound of the
    // process, with nothing to play it.
    void withoutSoundServerReturnsPromptly() {
        QVERIFY(!daemon);
        for (const QString& file : {wav, path(QStringLiteral("missing.wav"))}) {
            const Played p = play(file, false);
            qInfo("no sound server: the call took %lld ms", p.ms);
            QVERIFY2(p.ms < 3000, qPrintable(QString::number(p.ms)));
        }
    }

    void playsTheFileToItsEnd() {
        QVERIFY(startDaemon());
        const Played p = play(wav);
        qInfo("0.5 s file: the call took %lld ms", p.ms);
        QVERIFY2(p.streams.contains(QStringLiteral("media.filename = \"%1\"").arg(wav)), qPrintable(p.streams));
        // At least the file's length; less than the bound, so the end was
        // reported rather than waited out.
        QVERIFY2(p.ms >= 500, qPrintable(QString::number(p.ms)));
        QVERIFY2(p.ms < 3500, qPrintable(QString::number(p.ms)));
        // The event loop ran all the while.
        QVERIFY2(p.ticks >= p.ms / 50 / 2, qPrintable(QString::number(p.ticks)));
    }

    void unplayableFileGivesTheDefaultSound_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("missing file") << path(QStringLiteral("missing.wav"));
        QTest::newRow("not a sound") << path(QStringLiteral("garbage.wav"));
        QTest::newRow("directory") << dir.path();
        QTest::newRow("empty name") << QString();
    }
    void unplayableFileGivesTheDefaultSound() {
        QFETCH(QString, file);
        QVERIFY(writeFile(path(QStringLiteral("garbage.wav")), "RIFF and then nothing that makes sense"));
        QVERIFY(startDaemon());
        const Played p = play(file);
        qInfo("default sound: the call took %lld ms", p.ms);
        QVERIFY2(p.streams.contains(QStringLiteral("event.id = \"message-new-email\"")), qPrintable(p.streams));
        QVERIFY2(p.ms < 10000, qPrintable(QString::number(p.ms)));
    }

    // A theme without a mail sound: the bell instead. The sound theme is
    // looked up afresh in a process of its own, with only the test's theme.
    void themeWithoutMailSoundGivesTheBell() {
        QVERIFY(startDaemon());
        const QString theme = path(QStringLiteral("share/sounds/freedesktop"));
        QVERIFY(QDir().mkpath(theme + QStringLiteral("/stereo")));
        QVERIFY(writeFile(theme + QStringLiteral("/index.theme"),
                          "[Sound Theme]\nName=Test\nDirectories=stereo\n\n[stereo]\nOutputProfile=stereo\n"));
        const QString bell = theme + QStringLiteral("/stereo/bell.wav");
        QVERIFY(writeFile(bell, makeWav({.ms = 300})));

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("no-data")));
        env.insert(QStringLiteral("XDG_DATA_DIRS"), path(QStringLiteral("share")));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--play"), path(QStringLiteral("missing.wav"))});
        QVERIFY(child.waitForStarted(5000));
        QString streams;
        QElapsedTimer t;
        t.start();
        while (child.state() != QProcess::NotRunning && t.elapsed() < 15000) {
            streams += pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")});
            QTest::qWait(100);
        }
        QVERIFY(child.state() == QProcess::NotRunning || child.waitForFinished(5000));
        QCOMPARE(child.exitCode(), 0);
        QVERIFY2(streams.contains(QStringLiteral("media.filename = \"%1\"").arg(bell)), qPrintable(streams));
        QVERIFY2(streams.contains(QStringLiteral("event.id = \"bell\"")), qPrintable(streams));
    }

    // A server that stops answering holds the call no longer than the
    // file's length and the margin, and the next sound plays once it is
    // back.
    void stuckServerIsGivenUpAtTheBound() {
        QVERIFY(startDaemon());
        const pid_t pid = static_cast<pid_t>(daemon->processId());
        QCOMPARE(::kill(pid, SIGSTOP), 0);
        const Played stuck = play(wav, false);
        QCOMPARE(::kill(pid, SIGCONT), 0);
        qInfo("stuck server: the call took %lld ms", stuck.ms);
        QVERIFY2(stuck.ms >= 3400 && stuck.ms < 5000, qPrintable(QString::number(stuck.ms)));
        QVERIFY(stuck.ticks >= stuck.ms / 50 / 2);

        const Played after = play(wav);
        QVERIFY2(after.ms >= 500 && after.ms < 3500, qPrintable(QString::number(after.ms)));
        QVERIFY2(after.streams.contains(QStringLiteral("media.filename = \"%1\"").arg(wav)), qPrintable(after.streams));
    }

    // The server goes away and comes back while the program runs.
    void restartedServerIsUsedAgain() {
        QVERIFY(startDaemon());
        QVERIFY(play(wav, false).ms >= 500);
        stopDaemon();
        const Played gone = play(wav, false);
        qInfo("server gone: the call took %lld ms", gone.ms);
        QVERIFY2(gone.ms < 3000, qPrintable(QString::number(gone.ms)));
        QVERIFY(startDaemon());
        const Played back = play(wav);
        QVERIFY2(back.streams.contains(QStringLiteral("media.filename = \"%1\"").arg(wav)), qPrintable(back.streams));
        QVERIFY2(back.ms >= 500 && back.ms < 3500, qPrintable(QString::number(back.ms)));
    }

    // Last: the program's end leaves every later event loop returning at
    // once, until the main loop runs again.
    void programEndingCancelsTheSound() {
        QVERIFY(startDaemon());
        const QString longWav = path(QStringLiteral("long.wav"));
        QVERIFY(writeFile(longWav, makeWav({.ms = 5000, .rate = 8000})));
        QTimer::singleShot(300, [] { QCoreApplication::exit(0); });
        const Played p = play(longWav, false);
        QVERIFY2(p.ms >= 250 && p.ms < 1000, qPrintable(QString::number(p.ms)));
        // A later sound returns at once as well.
        QVERIFY(play(wav, false).ms < 200);
        // The main loop clears the ending; the cancelled stream is gone.
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
        QTRY_VERIFY_WITH_TIMEOUT(
            !pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")})
                 .contains(QLatin1String("protocol-native")),
            3000);
    }
};

// With "--play FILE" the program plays one sound and ends: a process of its
// own for the tests that need a fresh sound context.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--play") == 0) {
        sndPlaySound(QString::fromLocal8Bit(argv[2]));
        return 0;
    }
    TestSound test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_sound.moc"
