/*
 * Shows the simulated alarm as a beacon above three labels: sound, last good frame and last error.
 * main passes every decoded burst to showReading, which updates either the device display or the
 * error label, never both. BeaconView keeps only the lit flag and scales the drawing from
 * paintBeacon to its own size.
 */
#include "sim_window.h"

#include "beacon.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace alarmsim {

BeaconView::BeaconView(QWidget *parent) : QWidget(parent)
{
    setMinimumSize(96, 96);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void BeaconView::setLit(bool lit)
{
    // Repeated frames with the same light state cause no repaint.
    if (m_lit == lit)
        return;
    m_lit = lit;
    update();
}

void BeaconView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The largest centred square is used. A view of 200 by 120 gives a side of 120, an offset of
    // 40 to the right and 0 down, and a scale of 2.5.
    const qreal side = std::min(width(), height());
    p.translate((width() - side) / 2, (height() - side) / 2);
    p.scale(side / 48.0, side / 48.0);
    paintBeacon(p, m_lit);
}

namespace {

QString soundText(Sound sound)
{
    switch (sound) {
    case Sound::None:
        return QStringLiteral("不发声 · no sound");
    case Sound::Sound1:
        return QStringLiteral("声音1 · sound 1");
    case Sound::Sound2:
        return QStringLiteral("声音2 · sound 2");
    }
    return {};
}

} // namespace

SimWindow::SimWindow(const QString &linkPath, QWidget *parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("报警器模拟 alarm-sim — ") + linkPath);
    auto *layout = new QVBoxLayout(this);
    m_beacon = new BeaconView(this);
    m_sound = new QLabel(soundText(Sound::None), this);
    QFont big = m_sound->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setBold(true);
    m_sound->setFont(big);
    m_sound->setAlignment(Qt::AlignCenter);
    m_last = new QLabel(QStringLiteral("等待帧… · waiting for a frame"), this);
    m_last->setAlignment(Qt::AlignCenter);
    m_last->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_error = new QLabel(this);
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setStyleSheet(QStringLiteral("color: #B00000;"));
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The beacon alone has a stretch factor, so it takes the extra height when the window grows.
    layout->addWidget(m_beacon, 1);
    layout->addWidget(m_sound);
    layout->addWidget(m_last);
    layout->addWidget(m_error);
    resize(380, 330);
}

QString SimWindow::soundShown() const
{
    return m_sound->text();
}

QString SimWindow::lastFrameShown() const
{
    return m_last->text();
}

QString SimWindow::errorShown() const
{
    return m_error->text();
}

void SimWindow::showReading(const QString &line, const Reading &reading)
{
    if (reading.isFrame()) {
        // A good frame leaves the error label alone, so the latest error and the count stay
        // readable while frames keep coming.
        m_beacon->setLit(reading.state.light == Light::On);
        m_sound->setText(soundText(reading.state.sound));
        m_last->setText(hexBytes(reading.bytes) + QLatin1Char('\n') + describeChinese(reading) + QStringLiteral(" · ") +
                        describeEnglish(reading));
        return;
    }
    // An error leaves the device as it was: a real one ignores a bad frame.
    ++m_errors;
    // Dropping field 0 removes the time, and the remaining tabs become line breaks, which puts the
    // bytes, the Chinese and the English text on separate lines. One arg call fills both places
    // marked %1 with the count.
    m_error->setText(QStringLiteral("错误 %1 · errors %1\n").arg(m_errors) +
                     line.section(QLatin1Char('\t'), 1).replace(QLatin1Char('\t'), QLatin1Char('\n')));
}

} // namespace alarmsim
