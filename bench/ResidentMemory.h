#pragma once

#include <QByteArray>
#include <QFile>

// A figure of this process's resident memory from /proc/self/status, in bytes: the
// present resident set (VmRSS) or its peak (VmHWM).
inline double residentBytes(const QByteArray &field = QByteArrayLiteral("VmRSS"))
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toDouble() * 1024;
    }
    return 0;
}
