#pragma once

#include "frame_decoder.h"

#include <QWidget>

class QLabel;

namespace alarmsim {

// The beacon, lit or dark, at any size.
class BeaconView : public QWidget
{
    Q_OBJECT
public:
    explicit BeaconView(QWidget *parent = nullptr);
    void setLit(bool lit);
    bool lit() const { return m_lit; }
    QSize sizeHint() const override { return {144, 144}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_lit = false;
};

// The device as an operator would see it: beacon, sound, the last frame and
// the last error.
class SimWindow : public QWidget
{
    Q_OBJECT
public:
    explicit SimWindow(const QString &linkPath, QWidget *parent = nullptr);

    void showReading(const QString &line, const Reading &reading);

    const BeaconView *beacon() const { return m_beacon; }
    QString soundShown() const;
    QString lastFrameShown() const;
    QString errorShown() const;

private:
    BeaconView *m_beacon = nullptr;
    QLabel *m_sound = nullptr;
    QLabel *m_last = nullptr;
    QLabel *m_error = nullptr;
    int m_errors = 0;
};

} // namespace alarmsim
