// What the tests on Qt's event loop share: waiting for a condition with the loop turning, and
// the bytes of a path as the system takes them.
#pragma once

#include <functional>
#include <string>

#include <QString>

namespace zelm::test {

// Runs the event loop until `done` holds or `ms` pass; whether it held.
bool WaitFor(const std::function<bool()>& done, int ms = 10000);

// A path's bytes as the system has them (QFile::encodeName).
std::string Native(const QString& path);

}  // namespace zelm::test
