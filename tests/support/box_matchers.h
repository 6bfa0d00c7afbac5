#pragma once

#include "platform/boxes/message_box.h"
#include "platform/qt/toolkit.h"

#include <QString>

#include <ostream>
#include <vector>

namespace alarmtest {

// What a test expects of one message box, printable in failure messages.
struct ExpectedBox
{
    QString text;
    QString title;
    int style = 0;

    bool operator==(const ExpectedBox &) const = default;
};

inline ExpectedBox seen(const platform::BoxRequest &request)
{
    return {platform::toQString(request.text), platform::toQString(request.title), request.style};
}

inline std::vector<ExpectedBox> seen(const std::vector<platform::BoxRequest> &requests)
{
    std::vector<ExpectedBox> boxes;
    for (const auto &r : requests)
        boxes.push_back(seen(r));
    return boxes;
}

inline void PrintTo(const ExpectedBox &box, std::ostream *os)
{
    *os << "{\"" << box.text.toStdString() << "\", title \"" << box.title.toStdString() << "\", style " << box.style
        << "}";
}

} // namespace alarmtest

// gtest finds a printer beside the printed type's own namespace: QString's is
// the global one.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}
