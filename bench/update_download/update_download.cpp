// Downloads a large update image from the loopback HTTPS server through the
// real UpdateChecker, with a declared size and a digest, and reports the
// process's peak memory growth (VmHWM, reset before each download), the
// longest pause of the main thread (the largest gap between heartbeats of a
// 5 ms timer), the CPU time the main thread spent and the throughput.
// Targets at 512 MiB: growth below 64 MB, no pause over 100 ms, main thread
// under 1 s of CPU time. It only reports: the exit status is 1 only when a
// download is not saved.
//
//   update_download [--mib N]     image size in MiB (default 256)
//
// Rows: a plain answer; a gzip-encoded answer of the same size (stored, not
// compressed, so that every byte is sent), which is saved as sent; and, where /dev/shm is another file system than
// Downloads, the plain answer with the temporary folder there, so that the
// move into Downloads copies the file.
#include "Services/UpdateChecker.h"
#include "support/LoopbackHttps.h"
#include "support/PeakMemory.h"
#include "support/UpdateServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

namespace {

// CPU time of the calling thread, in seconds.
double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Row {
    const char* name;
    QByteArray unit;
    qint64 repeat;
    QByteArray contentEncoding;
    QString temporaryFolder;
};

// Runs the event loop until the checker's state is of one of the kinds.
void waitFor(UpdateChecker& checker, std::initializer_list<UpdateState::Kind> kinds)
{
    const auto reached = [&] { return std::find(kinds.begin(), kinds.end(), checker.state().kind()) != kinds.end(); };
    QEventLoop loop;
    QObject::connect(&checker, &UpdateChecker::stateChanged, &loop, [&] {
        if (reached())
            loop.quit();
    });
    if (!reached())
        loop.exec();
}

QByteArray sha256Hex(const QByteArray& unit, qint64 repeat)
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    for (qint64 i = 0; i < repeat; ++i)
        EVP_DigestUpdate(context, unit.constData(), static_cast<size_t>(unit.size()));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    return QByteArray(reinterpret_cast<const char*>(digest), length).toHex();
}

// One download; false when it was not saved.
bool run(const Row& row, LoopbackServerThread& server, const QString& downloads)
{
    qputenv("TMPDIR", row.temporaryFolder.toUtf8());
    const QString path = QStringLiteral("/Setup.dmg");
    server.route(QStringLiteral("/latest/TAVIX-Key-Manager/linux.json"),
                 Route{200, updateManifest(QStringLiteral("9.0.0"), server.server().url(path).toString(),
                                           R"(,"size":)" + QByteArray::number(row.unit.size() * row.repeat)
                                               + R"(,"sha256":")" + sha256Hex(row.unit, row.repeat) + "\"")});
    server.route(path, Route{200, row.unit, Route::Mode::answer, row.contentEncoding, row.repeat});

    UpdateChecker checker;
    QStringList revealed;
    useLoopbackServer(checker, server.server(), revealed);
    checker.check();
    waitFor(checker, {UpdateState::Kind::available, UpdateState::Kind::checkFailed});
    if (checker.state().kind() != UpdateState::Kind::available) {
        std::printf("%-30s  the check failed\n", row.name);
        return false;
    }

    const bool peakReset = PeakMemory::reset();
    const qint64 before = PeakMemory::bytes().value_or(0);
    QElapsedTimer sinceBeat;
    qint64 longestGap = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceBeat.restart()); });
    QElapsedTimer duration;
    duration.start();
    const double cpuBefore = threadCpuSeconds();
    sinceBeat.start();
    heartbeat.start(5);
    checker.download();
    waitFor(checker, {UpdateState::Kind::downloaded, UpdateState::Kind::downloadFailed});
    heartbeat.stop();
    const double mainCpu = threadCpuSeconds() - cpuBefore;
    const double seconds = static_cast<double>(duration.elapsed()) / 1e3;
    longestGap = std::max(longestGap, sinceBeat.elapsed());
    const qint64 after = PeakMemory::bytes().value_or(0);

    const bool saved = checker.state().kind() == UpdateState::Kind::downloaded;
    const double megabytes = static_cast<double>(row.unit.size() * row.repeat) / 1e6;
    std::printf("%-30s  %7.1f MB sent  %6.2f s  %6.1f MB/s  main thread CPU %5.2f s  peak growth %7.1f MB%s  "
                "longest pause %4lld ms  %s\n",
                row.name, megabytes, seconds, megabytes / seconds, mainCpu, static_cast<double>(after - before) / 1e6,
                peakReset ? "" : " (peak not reset)", static_cast<long long>(longestGap), saved ? "saved" : "FAILED");
    std::fflush(stdout);
    QDir(downloads).removeRecursively();
    return saved;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qint64 mib = 256;
    const QStringList arguments = app.arguments();
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--mib")); at >= 0)
        mib = std::max<qint64>(1, arguments.value(at + 1).toLongLong());

    QTemporaryDir root(QDir::current().filePath(QStringLiteral("update_download-XXXXXX")));
    const QString home = root.filePath(QStringLiteral("home"));
    const QString temporary = root.filePath(QStringLiteral("tmp"));
    QDir().mkpath(home);
    QDir().mkpath(temporary);
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", root.filePath(QStringLiteral("config")).toUtf8());
    const QString downloads = QDir(home).filePath(QStringLiteral("Downloads"));

    QByteArray pattern(1024 * 1024, '\0');
    for (qsizetype i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<char>(i * 7 % 251);
    std::vector<Row> rows{
        {"plain", pattern, mib, {}, temporary},
        {"gzip-encoded (saved as sent)", gzipped(pattern, mib, 0), 1, "gzip", temporary},
    };
    QTemporaryDir shm(QStringLiteral("/dev/shm/update_download-XXXXXX"));
    if (shm.isValid() && QStorageInfo(shm.path()).device() != QStorageInfo(home).device())
        rows.push_back({"temporary folder on /dev/shm", pattern, mib, {}, shm.path()});

    // On a thread of its own, so that its work is not counted as the checker's pauses.
    LoopbackServerThread server(makeTestPki());
    std::printf("update_download: %lld MiB image; targets: peak growth < 64 MB, longest pause < 100 ms, "
                "main thread CPU < 1 s at 512 MiB\n",
                static_cast<long long>(mib));
    bool allSaved = true;
    for (const Row& row : rows)
        allSaved = run(row, server, downloads) && allSaved;
    return allSaved ? 0 : 1;
}
