/*
 * Holds the key list and selection and keeps them current with a polling coroutine. startWatching
 * starts pollLoop, which sleeps for the current interval and then runs pollTick. pollTick and
 * refresh share isRefreshing_, so that only one listing runs at a time. needsFullRefresh_ carries
 * a full listing that could not run to a later tick while the application is active. suspendCount_
 * pauses ticks without ending the loop, while stopWatching or destruction ends it.
 */
#include "ViewModels/DeviceListViewModel.h"

#include <QHash>
#include <QSet>

#include "Services/AppActivity.h"
#include "Services/Clock.h"
#include "Services/CoreBridge.h"

namespace {
// A guarded pointer, so current() returns null rather than a dangling list once that list is
// destroyed.
QPointer<DeviceListViewModel> currentList;

// A set ignores order and duplicates: a manifest of [a, b] against rows [b, a] counts as
// unchanged.
QSet<QString> pathsOf(const QList<DeviceRow>& rows)
{
    QSet<QString> paths;
    for (const DeviceRow& row : rows)
        paths.insert(row.path);
    return paths;
}
} // namespace

DeviceListViewModel::DeviceListViewModel(QObject* parent) : QObject(parent) {}

DeviceListViewModel::~DeviceListViewModel()
{
    stopWatching();
}

DeviceListViewModel* DeviceListViewModel::current()
{
    return currentList.data();
}

void DeviceListViewModel::setSelectedDeviceID(const QString& path)
{
    selectedDeviceID_ = path;
    Q_EMIT selectedDeviceIDChanged();
}

void DeviceListViewModel::setSelectionLocked(bool locked)
{
    isSelectionLocked_ = locked;
    Q_EMIT isSelectionLockedChanged();
}

std::optional<DeviceRow> DeviceListViewModel::selectedDevice() const
{
    if (selectedDeviceID_.isEmpty())
        return std::nullopt;
    for (const DeviceRow& row : devices_) {
        if (row.path == selectedDeviceID_)
            return row;
    }
    return std::nullopt;
}

void DeviceListViewModel::setDevices(QList<DeviceRow> devices)
{
    devices_ = std::move(devices);
    Q_EMIT devicesChanged();
}

void DeviceListViewModel::setBusy(bool busy)
{
    isBusy_ = busy;
    Q_EMIT isBusyChanged();
}

QCoro::Task<> DeviceListViewModel::refresh()
{
    // The list may be destroyed during the await; after that no member may be touched.
    QPointer<DeviceListViewModel> self(this);
    setBusy(true);
    co_await performRefresh();
    if (self)
        setBusy(false);
}

QCoro::Task<> DeviceListViewModel::performRefresh()
{
    // A listing is already running, so none starts here; the flag makes the next active poll tick
    // do a full listing instead.
    if (isRefreshing_) {
        needsFullRefresh_ = true;
        co_return;
    }
    isRefreshing_ = true;
    needsFullRefresh_ = false;
    QPointer<DeviceListViewModel> self(this);
    QList<DeviceRow> rows = co_await CoreBridge::enumerateDevices();
    if (!self)
        co_return;
    // The list is emptied while the core is not started, even if rows came back.
    if (!noteCoreStarted())
        rows.clear();
    setDevices(std::move(rows));
    clearSelectionIfRemoved();
    isRefreshing_ = false;
}

std::optional<QString> DeviceListViewModel::coreSettingsFile()
{
    return CoreBridge::coreSettingsFile();
}

QString DeviceListViewModel::coreLibraryDir()
{
    return CoreBridge::nativeLibDir();
}

bool DeviceListViewModel::noteCoreStarted()
{
    // Nothing is listed from a library that could not be started; the next
    // call tries to start it again.
    const bool unavailable = !CoreBridge::didInitialize();
    if (isCoreUnavailable_ != unavailable) {
        isCoreUnavailable_ = unavailable;
        Q_EMIT isCoreUnavailableChanged();
    }
    return !unavailable;
}

void DeviceListViewModel::clearSelectionIfRemoved()
{
    if (!selectedDeviceID_.isEmpty() && !selectedDevice())
        setSelectedDeviceID(QString());
}

QCoro::Task<> DeviceListViewModel::pollTick()
{
    if (isRefreshing_)
        co_return;
    isRefreshing_ = true;
    QPointer<DeviceListViewModel> self(this);
    const std::optional<QList<DeviceRow>> manifest = co_await CoreBridge::enumerateManifest();
    if (!self)
        co_return;
    const bool coreStarted = noteCoreStarted();
    // A failed manifest, a core that is not started or a suspension leaves the list as it is.
    if (!coreStarted || !manifest || suspendCount_ > 0) {
        isRefreshing_ = false;
        co_return;
    }
    const bool changed = pathsOf(*manifest) != pathsOf(devices_);
    // While active, a change of paths or a pending full refresh brings a full listing. While
    // inactive, only the manifest is applied. Example: rows [a, b] and manifest [b, c] while
    // inactive give [b, c], with b's full row kept and a full refresh left pending.
    if (isAppActive_) {
        if (changed || needsFullRefresh_) {
            needsFullRefresh_ = false;
            QList<DeviceRow> rows = co_await CoreBridge::enumerateDevices();
            if (!self)
                co_return;
            setDevices(std::move(rows));
            clearSelectionIfRemoved();
        }
    } else if (changed) {
        applyManifest(*manifest);
    }
    isRefreshing_ = false;
}

// Keeps the full row of each path still present, in manifest order, and drops paths that are gone.
// A new path adds its manifest row unless it is marked pending, and any new path sets a full
// refresh as needed.
void DeviceListViewModel::applyManifest(const QList<DeviceRow>& manifest)
{
    QHash<QString, DeviceRow> known;
    for (const DeviceRow& row : devices_)
        known.insert(row.path, row);
    QList<DeviceRow> rows;
    for (const DeviceRow& row : manifest) {
        const auto found = known.constFind(row.path);
        if (found != known.constEnd()) {
            rows.append(*found);
            continue;
        }
        needsFullRefresh_ = true;
        if (!row.tavixPending.value_or(false))
            rows.append(row);
    }
    setDevices(std::move(rows));
    clearSelectionIfRemoved();
}

void DeviceListViewModel::appDidBecomeActive()
{
    isAppActive_ = true;
    // Runs a tick at once, instead of after up to one interval, when a full listing was left
    // pending while inactive.
    if (needsFullRefresh_ && suspendCount_ == 0 && !isRefreshing_)
        pollTick();
}

void DeviceListViewModel::startWatching()
{
    currentList = this;
    // currentList changes even on a repeated call, but only one poll loop is ever started per
    // watch.
    if (pollWatching_)
        return;
    AppActivity& activity = AppActivity::current();
    isAppActive_ = activity.isActive();
    QPointer<DeviceListViewModel> self(this);
    activationObservers_.append(connect(&activity, &AppActivity::becameActive, this, [self] {
        if (self)
            self->appDidBecomeActive();
    }));
    activationObservers_.append(connect(&activity, &AppActivity::resignedActive, this, [self] {
        if (self)
            self->isAppActive_ = false;
    }));
    // The loop holds only a guarded pointer to this token, so resetting it in stopWatching ends
    // the loop.
    pollWatching_ = std::make_unique<QObject>();
    pollLoop(self, pollWatching_.get());
}

void DeviceListViewModel::stopWatching()
{
    pollWatching_.reset();
    for (const QMetaObject::Connection& connection : activationObservers_)
        disconnect(connection);
    activationObservers_.clear();
}

QCoro::Task<> DeviceListViewModel::pollLoop(QPointer<DeviceListViewModel> list, QPointer<const QObject> watching)
{
    // Takes guarded pointers rather than this, so the loop ends once the list or its token is
    // destroyed. Both are checked again after the sleep, since either may go during it. The
    // interval is read on each pass, so setFastPolling applies from the next sleep.
    while (watching && list) {
        co_await Clock::current().sleep(list->currentInterval_, watching.data());
        if (watching && list && !list->isRefreshing_ && list->suspendCount_ == 0)
            co_await list->pollTick();
    }
}

void DeviceListViewModel::suspendPolling()
{
    ++suspendCount_;
}

void DeviceListViewModel::resumePolling()
{
    // Clamped at zero, so an unmatched resume cannot leave a negative count.
    suspendCount_ = std::max(0, suspendCount_ - 1);
}

void DeviceListViewModel::setFastPolling(bool fast)
{
    currentInterval_ = fast ? fastInterval : normalInterval;
}
