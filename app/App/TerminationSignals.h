// Turns SIGTERM, SIGINT and SIGHUP into a quit request on the main thread, so
// a desktop session or a terminal ending the program goes through the same
// checks as the Quit command.
#pragma once

#include <functional>

class QObject;

void onTerminationSignal(QObject* context, std::function<void()> handler);
