/*
 * Shows short notices ("cards") near the top-right corner of a window, one card at a time.
 * Requests wait in a queue and are dropped if the same text is already shown or queued. A request
 * with a kind instead updates the card or queued request of that kind in place. pump starts a card
 * only when none is busy. When a card finishes fading out, or is destroyed, cardGone starts a
 * short timer that calls pump again, so cards follow each other with a gap. Each card stays up for
 * its own time, which pauses while a modal box covers its window. Cards are placed below any
 * widget registered with keepClearOf.
 */
#include "ToastManager.h"

#include "Modal.h"
#include "ThemeManager.h"
#include "VXIcons.h"

#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QTimer>

#include <algorithm>

// ---------------------------------------------------------------- manager

ToastManager* ToastManager::instance()
{
    static ToastManager* s_instance = new ToastManager(QCoreApplication::instance());
    return s_instance;
}

ToastManager::ToastManager(QObject* parent)
    : QObject(parent)
{
    // After one card goes, the next waits kNextDelayMs, so one card does not replace another
    // instantly.
    m_nextTimer = new QTimer(this);
    m_nextTimer->setSingleShot(true);
    m_nextTimer->setInterval(kNextDelayMs);
    connect(m_nextTimer, &QTimer::timeout, this, &ToastManager::pump);
}

ToastManager::Type ToastManager::normalizedType(int type)
{
    // The cast to unsigned turns negative values into large ones, so -1 and anything past Playback
    // both fall back to Info.
    return unsigned(type) > unsigned(Playback) ? Info : Type(type);
}

void ToastManager::show(QWidget* parent, const QString& text, Type type, int ms)
{
    // The comparison uses toastMsg, the raw text before shownText strips a leading sign, so the
    // same raw text is never shown twice at once.
    if (m_current && m_current->property("toastMsg").toString() == text)
        return;
    for (const Pending& p : std::as_const(m_queue)) {
        if (p.text == text)
            return;
    }
    m_queue.append(Pending{parent, text, type, ms, QString()});
    pump();
}

void ToastManager::showOfKind(QWidget* parent, const QString& kind, const QString& text, Type type, int ms)
{
    // A card already fading out cannot be reused; the request is queued as a new card instead.
    if (m_current && !m_current->isFadingOut() && m_current->property("toastKind").toString() == kind) {
        m_current->setText(text);
        // The hold time restarts only if nothing is waiting, so repeated updates cannot keep
        // queued cards waiting forever.
        if (m_queue.isEmpty())
            m_current->holdAgain(ms);
        return;
    }
    for (Pending& p : m_queue) {
        // A queued request of this kind takes the new text, type and time but keeps its place in
        // the queue and its parent.
        if (p.kind == kind) {
            p.text = text;
            p.type = type;
            p.ms = ms;
            return;
        }
    }
    m_queue.append(Pending{parent, text, type, ms, kind});
    pump();
}

bool ToastManager::holdsKind(const QString& kind) const
{
    if (m_current && !m_current->isFadingOut() && m_current->property("toastKind").toString() == kind)
        return true;
    return std::any_of(m_queue.cbegin(), m_queue.cend(), [&kind](const Pending& p) { return p.kind == kind; });
}

void ToastManager::pump()
{
    // m_busyCard lets only one card live at a time. The loop runs again only when a request is
    // skipped for a lost parent.
    while (!m_busyCard && !m_queue.isEmpty()) {
        const Pending next = m_queue.takeFirst();
        if (!next.parent)
            continue;   // its window is gone: drop the request and try the next one
        auto* card = new ToastWidget(next.parent, next.text, normalizedType(next.type), next.ms);
        if (!next.kind.isEmpty())
            card->setProperty("toastKind", next.kind);
        m_current = card;
        m_busyCard = card;
        connect(card, &ToastWidget::finished, this, [this, card]() { cardGone(card); });
        // A card can also die without finishing (its window was closed under it);
        // the queue must not stay blocked then.
        connect(card, &QObject::destroyed, this, [this](QObject* obj) { cardGone(obj); });
        card->animateIn();
    }
}

void ToastManager::cardGone(QObject* card)
{
    // Both finished and destroyed reach here for the same card. The first call clears m_busyCard,
    // so the second is ignored and cannot start the timer twice or release a newer card.
    if (card != m_busyCard)
        return;
    m_busyCard = nullptr;
    m_nextTimer->start();
}

// ---------------------------------------------------------------- card

namespace {

struct ToastLook {
    QColor bg, fg, border;
    QString svg;
};

ToastLook lookFor(ToastManager::Type type)
{
    const ThemeColors& tc = ThemeManager::instance()->colors();
    switch (type) {
    case ToastManager::Success:
        return {QColor(0x1a, 0x3a, 0x1a), QColor(0x6a, 0xdf, 0x6a), QColor(0x3a, 0x8a, 0x3a),
                VXIcons::strokeSvg(QStringLiteral("<polyline points='20 6 9 17 4 12'/>"), 2.4)};
    case ToastManager::Warning:
        return {QColor(0x3a, 0x2e, 0x00), QColor(0xff, 0xcf, 0x40), QColor(0x8a, 0x6a, 0x00),
                VXIcons::strokeSvg(QStringLiteral("<path d='m21.7 18-8-14a2 2 0 0 0-3.5 0l-8 14A2 2 0 0 0 4 "
                                                  "21h16a2 2 0 0 0 1.7-3z'/><line x1='12' y1='9' x2='12' "
                                                  "y2='13'/><circle cx='12' cy='17' r='0.5' fill='currentColor'/>"),
                                   2.0)};
    case ToastManager::Error:
        return {QColor(0x3a, 0x0a, 0x0a), QColor(0xff, 0x60, 0x60), QColor(0x8a, 0x20, 0x20),
                VXIcons::strokeSvg(QStringLiteral("<line x1='18' y1='6' x2='6' y2='18'/>"
                                                  "<line x1='6' y1='6' x2='18' y2='18'/>"),
                                   2.4)};
    case ToastManager::Highlight:
        return {QColor(0x0a, 0x1a, 0x3a), QColor(0x70, 0xaa, 0xff), QColor(0x1a, 0x4a, 0x8a),
                VXIcons::strokeSvg(
                    QStringLiteral("<circle cx='12' cy='12' r='9'/>"
                                   "<circle cx='8' cy='10' r='1' fill='currentColor' stroke='none'/>"
                                   "<circle cx='12' cy='8' r='1' fill='currentColor' stroke='none'/>"
                                   "<circle cx='16' cy='10' r='1' fill='currentColor' stroke='none'/>"
                                   "<circle cx='9.5' cy='15' r='1' fill='currentColor' stroke='none'/>"
                                   "<circle cx='14.5' cy='15' r='1' fill='currentColor' stroke='none'/>"),
                    2.0)};
    case ToastManager::Playback:
        // Playback cards take the theme's accent for the border and a lighter version of it for
        // the text and icon. The other types use fixed colors, except Info.
        return {QColor(0x1a, 0x1a, 0x3a), tc.accent.lighter(160), tc.accent, VXIcons::ic_play()};
    case ToastManager::Info:
    default:
        return {tc.surfaceHover, tc.textSecondary, tc.border,
                VXIcons::strokeSvg(QStringLiteral("<path d='M6 8a6 6 0 0 1 12 0c0 7 3 9 3 9H3s3-2 3-9'/>"
                                                  "<path d='M10.3 21a1.94 1.94 0 0 0 3.4 0'/>"),
                                   2.0)};
    }
}

constexpr int kTextWidth = 280;

// A text that fits the card's text width stays on one line; a longer one
// wraps onto more lines of that full width (the card grows in height), so it
// is neither cut nor squeezed into a narrow column.
void fitText(QLabel* label)
{
    // Polishing applies the style sheet's font first; otherwise the width would be measured with
    // the default font.
    label->ensurePolished();
    // The extra pixel keeps a text that fits exactly from wrapping through rounding. For example,
    // a text 200 px wide gets a fixed width of 201 and stays on one line, while a 400 px text
    // wraps at 280.
    const int oneLine = label->fontMetrics().horizontalAdvance(label->text()) + 1;
    if (oneLine <= kTextWidth) {
        label->setWordWrap(false);
        label->setFixedWidth(oneLine);
    } else {
        label->setWordWrap(true);
        label->setFixedWidth(kTextWidth);
    }
}

// A warning card draws its warning sign as its icon: a text that opens with
// the same sign shows it once, not twice.
QString shownText(const QString& text, ToastManager::Type type)
{
    static const QString kSign = QStringLiteral("\u26A0");
    if (type != ToastManager::Warning || !text.startsWith(kSign))
        return text;
    qsizetype from = kSign.size();
    // U+FE0F may follow the sign to ask for its emoji form, and is dropped with it. For example,
    // "⚠️ Disk full" shows as "Disk full".
    if (from < text.size() && text.at(from) == QChar(0xFE0F))   // the emoji form
        ++from;
    const QString rest = text.mid(from).trimmed();
    // If nothing is left after the sign, the full text is kept, so the card is never blank.
    return rest.isEmpty() ? text : rest;
}

// The widgets cards keep clear of (ToastWidget::keepClearOf); entries whose
// widget has gone are dropped when next met.
QList<QPointer<QWidget>>& keptClear()
{
    static QList<QPointer<QWidget>> widgets;
    return widgets;
}

// The widget's rectangle on the screen as its window lays it out now: a bar
// just shown has its place only once its layout has run.
QRect placedRect(QWidget* w)
{
    // Layouts are activated from the nearest parent up to the window, so a widget only just shown
    // has its final geometry before it is measured.
    for (QWidget* up = w->parentWidget(); up; up = up->parentWidget()) {
        if (up->layout())
            up->layout()->activate();
        if (up->isWindow())
            break;
    }
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

// Where a card meant for `card` goes in window: moved down below each marked
// widget showing there that it would touch, until it touches none.
QRect clearOfMarked(QWidget* window, QRect card)
{
    QList<QPointer<QWidget>>& marked = keptClear();
    // Entries whose widgets were destroyed have gone null and are removed here.
    marked.removeAll(QPointer<QWidget>());
    // Moving below one widget can push the card onto another, so passes repeat. There are at most
    // one more pass than there are widgets, which stops the loop even if widgets keep overlapping.
    // For example, a card at top 58 that hits a bar whose bottom is 100 moves to top 101 plus
    // kClearGap, and the next pass checks it again.
    for (qsizetype round = 0; round <= marked.size(); ++round) {
        bool moved = false;
        for (const QPointer<QWidget>& w : std::as_const(marked)) {
            if (w->window() != window || !w->isVisibleTo(window))
                continue;
            const QRect r = placedRect(w);
            if (!r.isEmpty() && card.intersects(r)) {
                card.moveTop(r.bottom() + 1 + ToastWidget::kClearGap);
                moved = true;
            }
        }
        if (!moved)
            break;
    }
    return card;
}

} // namespace

void ToastWidget::keepClearOf(QWidget* widget)
{
    if (widget && !keptClear().contains(widget))
        keptClear().append(widget);
}

ToastWidget::ToastWidget(QWidget* parent, const QString& text, Type type, int ms)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
    , m_type(ToastManager::normalizedType(type))
    , m_ms(ms)
{
    // Input passes through the card to the window below, and the card never takes focus.
    // WA_DeleteOnClose makes close() in animateOut destroy the card later.
    setWindowFlags(windowFlags() | Qt::WindowTransparentForInput);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose);

    const ToastLook look = lookFor(ToastManager::normalizedType(type));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 10, 16, 10);
    layout->setSpacing(10);

    m_iconLabel = new QLabel(this);
    m_iconLabel->setPixmap(VXIcons::modernPixmap(look.svg, look.fg, 16));
    m_iconLabel->setStyleSheet(QStringLiteral("background:transparent;border:none;"));
    layout->addWidget(m_iconLabel);

    m_textLabel = new QLabel(shownText(text, ToastManager::normalizedType(type)), this);
    m_textLabel->setStyleSheet(QStringLiteral("font-family:'Segoe UI',Arial,sans-serif;font-size:12px;"
                                              "font-weight:600;color:%1;background:transparent;border:none;")
                                   .arg(look.fg.name()));
    fitText(m_textLabel);
    layout->addWidget(m_textLabel);

    setProperty("bgColor", look.bg);
    setProperty("borderColor", look.border);
    // toastMsg keeps the raw text, even when the label shows it without its warning sign, because
    // the manager compares requests against it.
    setProperty("toastMsg", text);
    adjustSize();
    // Cards are at least 44 px tall, so a one-line notice matches the icon's padding.
    setFixedHeight(qMax(height(), 44));

    m_effect = new QGraphicsOpacityEffect(this);
    // The card starts invisible; animateIn fades it in through the opacity property.
    m_effect->setOpacity(0.0);
    setGraphicsEffect(m_effect);

    m_holdTimer = new QTimer(this);
    m_holdTimer->setSingleShot(true);
    connect(m_holdTimer, &QTimer::timeout, this, &ToastWidget::holdEnded);

    m_modalCheck = new QTimer(this);
    // The modal check repeats for the whole life of the card, from animateIn until animateOut
    // stops it.
    m_modalCheck->setInterval(kModalCheckMs);
    connect(m_modalCheck, &QTimer::timeout, this, &ToastWidget::checkModal);
}

void ToastWidget::setText(const QString& text)
{
    m_textLabel->setText(shownText(text, m_type));
    fitText(m_textLabel);
    setProperty("toastMsg", text);
    // The fixed height set earlier must be undone first; otherwise adjustSize could not grow the
    // card for a text that now wraps.
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    adjustSize();
    setFixedHeight(qMax(height(), 44));
    // The card's width may have changed. Its left edge is worked out from the right edge of the
    // parent, so it must be placed again.
    reposition();
}

void ToastWidget::holdAgain(int ms)
{
    m_ms = ms;
    // If the timer is not running (the card is still fading in or held by a modal), only the
    // stored time changes. The timer picks it up when it next starts.
    if (m_holdTimer->isActive())
        m_holdTimer->start(m_ms);
}

// A modal box over the window takes the eye (and may cover the card): the
// card is kept above it, and its time runs only once the box is gone, whole
// again, so a notice raised just before a box is still read after it.
void ToastWidget::checkModal()
{
    // Because this runs on every tick, the card also follows its window when the window moves.
    reposition();
    if (Modal::isUpOver(parentWidget())) {
        m_heldByModal = true;
        m_holdTimer->stop();
        raise();
        return;
    }
    if (m_heldByModal) {
        m_heldByModal = false;
        m_holdTimer->start(m_ms);
    }
}

void ToastWidget::holdEnded()
{
    // A modal box that has come up since the last tick still holds the card, instead of the card
    // fading under it.
    checkModal();
    if (!m_heldByModal)
        animateOut();
}

QPropertyAnimation* ToastWidget::fadeAnimation() const
{
    return m_anim.data();
}

float ToastWidget::opacity() const
{
    return m_effect ? float(m_effect->opacity()) : 1.0f;
}

void ToastWidget::setOpacity(float value)
{
    // Values are clamped to 0 to 1, since easing curves can pass the end values a little.
    if (m_effect)
        m_effect->setOpacity(qBound(0.0f, value, 1.0f));
}

void ToastWidget::reposition()
{
    QWidget* p = parentWidget();
    if (!p)
        return;
    // The parent's rectangle on the screen; for a top-level window this is its geometry.
    const QRect area(p->mapToGlobal(QPoint(0, 0)), p->size());
    // The card sits 12 px from the parent's right edge and 58 px below its top. For example, with
    // a parent at global x = 100, 800 px wide, and a card 300 px wide, the left edge is 100 + 800
    // - 300 - 12 = 588.
    const QRect corner(QPoint(area.left() + area.width() - width() - 12, area.top() + 58), size());
    move(clearOfMarked(p->window(), corner).topLeft());
}

void ToastWidget::animateIn()
{
    reposition();
    show();
    raise();
    m_modalCheck->start();
    auto* anim = new QPropertyAnimation(this, "opacity", this);
    anim->setStartValue(0.0f);
    anim->setEndValue(1.0f);
    anim->setDuration(kFadeInMs);
    anim->setEasingCurve(QEasingCurve::OutCubic);
    // The hold time starts only after the fade-in ends, so a card's time is counted from when it
    // is fully visible.
    connect(anim, &QPropertyAnimation::finished, this, [this]() {
        if (!m_heldByModal)
            m_holdTimer->start(m_ms);
    });
    m_anim = anim;
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

void ToastWidget::animateOut()
{
    // Once the fade-out has started, later calls do nothing, so finished is emitted once.
    if (m_fadingOut)
        return;
    m_fadingOut = true;
    m_holdTimer->stop();
    m_modalCheck->stop();
    if (m_anim)
        m_anim->stop();   // a fade-in still running gives way
    auto* anim = new QPropertyAnimation(this, "opacity", this);
    anim->setStartValue(1.0f);
    anim->setEndValue(0.0f);
    anim->setDuration(kFadeOutMs);
    anim->setEasingCurve(QEasingCurve::InCubic);
    connect(anim, &QPropertyAnimation::finished, this, [this]() {
        hide();
        close();   // deletes the card (later)
        // close() only schedules deletion, so the card still exists when finished reaches the
        // manager.
        emit finished();
    });
    m_anim = anim;
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

void ToastWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath path;
    // The half-pixel inset puts the 1 px border on pixel centres, so antialiasing keeps it sharp.
    path.addRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), 10, 10);
    QColor bg = property("bgColor").value<QColor>();
    // Alpha 230 keeps the background slightly see-through, whatever alpha the stored color has.
    bg.setAlpha(230);
    p.fillPath(path, bg);
    p.setPen(QPen(property("borderColor").value<QColor>(), 1, Qt::SolidLine));
    p.drawPath(path);
}
