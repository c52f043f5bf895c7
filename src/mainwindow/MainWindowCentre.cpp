// The centre of the window: the three-column splitter, the tab strip row
// above the grid area, the width rules, and how a theme change reaches the
// window and its native frame.
#include "MainWindow.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "AudioEngine.h"
#include "ButtonGrid.h"
#include "GridHeader.h"
#include "NowPlayingBar.h"
#include "ScreenFit.h"
#include "ThemeManager.h"
#include "TitleBar.h"
#include "VXIcons.h"

namespace {

// A resize restarts this single-shot timer, so while the window is dragged wider or narrower the
// tab strip is rebuilt once, 40 ms after the width last changed.
constexpr int kLeftPanelMinWidth = 1000;    // left panel shows above 999 px
constexpr int kRightPanelMinWidth = 1150;   // right panel shows above 1149 px
constexpr int kStripRebuildDelayMs = 40;
// Each theme change restarts the debounce timer, so a quick run of changes restyles the widgets
// once, 30 ms after the last change.
constexpr int kThemeDebounceMs = 30;
// themeApplying stays true from the restyle until this long after it.
constexpr int kThemeSettleMs = 200;

// The main splitter's handle in the theme's colours.
QString splitterSheet(const ThemeColors& c)
{
    // The selectors name the object, so only the main splitter's handle gets the 1px line in the
    // border colour and the stronger border colour on hover.
    return QStringLiteral("QSplitter#mainSplitter::handle{background:%1;}"
                          "QSplitter#mainSplitter::handle:horizontal{width:1px;}"
                          "QSplitter#mainSplitter::handle:hover{background:%2;}")
        .arg(c.border.name(), c.borderStrong.name());
}

// Native move/resize loop messages of the Windows event stream.
constexpr unsigned kEnterSizeMove = 0x0231;
constexpr unsigned kExitSizeMove = 0x0232;

} // namespace

// Builds the left panel, the centre area and the right panel into one horizontal splitter. Either
// side panel may be null and is then left out, so the splitter holds two or three widgets and the
// centre's index varies.
QWidget* MainWindow::buildCentralSplitter()
{
    mainSplitter = new QSplitter(Qt::Horizontal, this);
    mainSplitter->setObjectName(QStringLiteral("mainSplitter"));
    // Its handle in the theme's colours from the start, as after a change.
    mainSplitter->setStyleSheet(splitterSheet(ThemeManager::instance()->colors()));
    mainSplitter->setHandleWidth(1);
    // No pane can be dragged down to nothing; each keeps its minimum size.
    mainSplitter->setChildrenCollapsible(false);

    leftPanel = buildLeftPanel();
    QWidget* centre = buildCenterArea();
    rightPanel = buildRightPanel();
    if (leftPanel)
        mainSplitter->addWidget(leftPanel);
    mainSplitter->addWidget(centre);
    if (rightPanel)
        mainSplitter->addWidget(rightPanel);

    // Only the centre stretches, so width gained or lost by the window goes to the grid while the
    // side panels keep theirs.
    const int centreIndex = mainSplitter->indexOf(centre);
    for (int i = 0; i < mainSplitter->count(); ++i)
        mainSplitter->setStretchFactor(i, i == centreIndex ? 1 : 0);
    // The list needs one entry for each widget added above, in the same order, so the side entries
    // are added only when those panels exist.
    QList<int> sizes;
    if (leftPanel)
        sizes << 190;
    sizes << 99999;
    if (rightPanel)
        sizes << 260;
    mainSplitter->setSizes(sizes);
    return mainSplitter;
}

// Stacks a fixed-height row, holding the horizontally scrolling tab strip, above a vertically
// scrolling grid area. tabStrip and gridArea are left empty here.
QWidget* MainWindow::buildCenterArea()
{
    centerArea = new QWidget(this);
    centerArea->setObjectName(QStringLiteral("centerArea"));
    auto* col = new QVBoxLayout(centerArea);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* outer = new QWidget(centerArea);
    outer->setObjectName(QStringLiteral("tabStripOuter"));
    // sc(54) holds the sc(48) scroll area plus sc(4) margins above and below. The sc(32) strip
    // inside it leaves room under it for the horizontal scroll bar.
    outer->setFixedHeight(sc(54));
    auto* outerRow = new QHBoxLayout(outer);
    outerRow->setContentsMargins(sc(4), sc(4), sc(4), sc(4));
    outerRow->setSpacing(0);

    tabStripScroll = new QScrollArea(outer);
    tabStripScroll->setObjectName(QStringLiteral("tabStripScroll"));
    // Made without a parent; setWidget below reparents it into the scroll area.
    tabStrip = new QWidget;
    tabStrip->setObjectName(QStringLiteral("tabStrip"));
    tabStrip->setFixedHeight(sc(32));
    tabStrip->setAttribute(Qt::WA_StyledBackground, true);
    tabStrip->setStyleSheet(QStringLiteral("QWidget#tabStrip{background:transparent;}"));
    tabStripScroll->setWidget(tabStrip);
    // Resizable: the strip spans the viewport width, and a horizontal bar appears only when the
    // strip's contents need more.
    tabStripScroll->setWidgetResizable(true);
    tabStripScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tabStripScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tabStripScroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    tabStripScroll->setFrameShape(QFrame::NoFrame);
    tabStripScroll->setFixedHeight(sc(48));
    tabStripScroll->setStyleSheet(
        QStringLiteral("QScrollArea#tabStripScroll{background:transparent;border:none;}"
                       "QScrollArea#tabStripScroll > QWidget{background:transparent;}"));
    // The scroll area, its child and its viewport are all transparent, so the row's background
    // shows behind the tabs.
    tabStripScroll->viewport()->setStyleSheet(QStringLiteral("background:transparent;"));
    outerRow->addWidget(tabStripScroll, 1);
    outer->show();
    tabStripScroll->show();
    tabStrip->show();
    col->addWidget(outer);

    auto* gridScroll = new QScrollArea(centerArea);
    gridScroll->setObjectName(QStringLiteral("gridScroll"));
    // With the content resizable and horizontal scrolling off, the grid area always takes the
    // viewport's width and only scrolls vertically.
    gridScroll->setWidgetResizable(true);
    gridScroll->setContentsMargins(0, 0, 0, 0);
    gridScroll->setFrameShape(QFrame::NoFrame);
    gridScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    gridScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    gridArea = new QWidget;
    gridArea->setObjectName(QStringLiteral("gridArea"));
    gridArea->setContentsMargins(0, 0, 0, 0);
    gridScroll->setWidget(gridArea);
    // Stretch 1: the grid scroll takes all the height left below the fixed strip row.
    col->addWidget(gridScroll, 1);
    return centerArea;
}

void MainWindow::resizeEvent(QResizeEvent* e)
{
    QMainWindow::resizeEvent(e);
    const int w = e->size().width();
    if (leftPanel)
        leftPanel->setVisible(w >= kLeftPanelMinWidth && !leftHiddenByUser);
    if (rightPanel)
        rightPanel->setVisible(w >= kRightPanelMinWidth && !rightHiddenByUser);
    updateMenuBarCollapse(w);

    // The timer is made on the first resize and reused. Its slot checks tabStrip, so a firing
    // before the strip exists does nothing.
    if (!stripRebuildTimer) {
        stripRebuildTimer = new QTimer(this);
        stripRebuildTimer->setSingleShot(true);
        connect(stripRebuildTimer, &QTimer::timeout, this, [this] {
            if (tabStrip)
                rebuildTabStrip();
        });
    }
    // Only a change of width schedules a rebuild; a resize that changes just the height leaves the
    // strip as it is.
    if (w != lastResizeWidth) {
        lastResizeWidth = w;
        stripRebuildTimer->start(kStripRebuildDelayMs);
    }
}

bool MainWindow::nativeEvent(const QByteArray& eventType, void* message, qintptr* result)
{
    // Only the Windows message stream has move/resize loops; other platforms
    // never send this event type.
    if (eventType == "windows_generic_MSG" && message) {
        // Only the window handle and the message id are read; they lie at the head of the Windows
        // MSG record in this order.
        struct GenericMsg
        {
            void* hwnd;
            unsigned message;
        };
        const unsigned msg = static_cast<const GenericMsg*>(message)->message;
        // Painting is held off for the whole native move or resize drag. At its end, one repaint
        // and one strip rebuild follow for the final size.
        if (msg == kEnterSizeMove) {
            setUpdatesEnabled(false);
        } else if (msg == kExitSizeMove) {
            setUpdatesEnabled(true);
            repaint();
            rebuildTabStrip();
        }
    }
    // The message always goes on to the base class; nothing here consumes it.
    return QMainWindow::nativeEvent(eventType, message, result);
}

void MainWindow::showEvent(QShowEvent* e)
{
    QMainWindow::showEvent(e);
    // This block runs on the first show only, not when the window is shown again later.
    if (!everShown) {
        everShown = true;
        // Now that the frame is known, the whole window goes within the screen.
        ScreenFit::fitWindow(this);
        if (!pendingPreBuffer.isEmpty())
            AudioEngine::instance()->preBuffer(std::exchange(pendingPreBuffer, {}));
        schedulePendingPads();
        if (!pendingStartToast.isEmpty())
            QTimer::singleShot(0, this, [this] {
                toast(std::exchange(pendingStartToast, {}), ToastManager::Error, 4000);
            });
    }
}

// The pads of panes out of sight are made one grid per event loop turn once
// the window shows, so that none is made in the middle of a press later on
// and the window goes on answering meanwhile.
void MainWindow::schedulePendingPads()
{
    // padsScheduled keeps at most one makePendingPads call queued at a time.
    if (padsScheduled)
        return;
    padsScheduled = true;
    QTimer::singleShot(0, this, &MainWindow::makePendingPads);
}

void MainWindow::makePendingPads()
{
    // Cleared first so that the schedule call below can queue the next turn.
    padsScheduled = false;
    for (const GridPanel& p : std::as_const(m_panels)) {
        // Only the first pending grid is built on each turn, so three pending grids take three
        // turns. Once none is pending, no further call is queued.
        if (p.grid && p.grid->padsPending()) {
            p.grid->ensurePads();
            schedulePendingPads();
            return;
        }
    }
}

void MainWindow::togglePanel(QWidget* panel, bool& hiddenByUser)
{
    if (!panel)
        return;
    const bool wasVisible = panel->isVisible();
    // The flag records that the user hid the panel, so widening the window in resizeEvent will not
    // bring it back; showing the panel clears the flag. A panel shown this way below its width
    // rule stays until the next resize hides it.
    hiddenByUser = wasVisible;
    panel->setVisible(!wasVisible);
    // Showing or hiding a panel changes the centre's width, so the strip is rebuilt at once.
    rebuildTabStrip();
}

void MainWindow::toggleLeftPanel()
{
    togglePanel(leftPanel, leftHiddenByUser);
}

void MainWindow::toggleRightPanel()
{
    togglePanel(rightPanel, rightHiddenByUser);
}

void MainWindow::onThemeChanged()
{
    // The palettes change at once, before the new global style sheet (a
    // posted call) polishes the widgets: a widget polished with the old
    // palette would keep its old roles.
    if (!closing) {
        QPalette pal = QApplication::palette();
        fillThemePalette(pal, true);
        QApplication::setPalette(pal);
        setPalette(pal);
    }
    if (!themeDebounceTimer) {
        themeDebounceTimer = new QTimer(this);
        themeDebounceTimer->setSingleShot(true);
        themeDebounceTimer->setInterval(kThemeDebounceMs);
        connect(themeDebounceTimer, &QTimer::timeout, this, [this] {
            // themeApplying is set before the restyle and reset by a separate timer kThemeSettleMs
            // later.
            themeApplying = true;
            applyThemeToWidgets();
            applyTitleBarTheme();
            QTimer::singleShot(kThemeSettleMs, this, [this] { themeApplying = false; });
        });
    }
    themeDebounceTimer->start();
}

// With allRoles false only the base roles are set. The bevel and tooltip roles are added only when
// it is true; both callers here pass true.
void MainWindow::fillThemePalette(QPalette& pal, bool allRoles)
{
    const ThemeColors& c = ThemeManager::instance()->colors();
    pal.setColor(QPalette::Window, c.bg);
    for (QPalette::ColorRole r : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text,
                                  QPalette::HighlightedText})
        pal.setColor(r, c.text);
    pal.setColor(QPalette::Base, c.surface);
    pal.setColor(QPalette::AlternateBase, c.surfaceAlt);
    pal.setColor(QPalette::Button, c.surfaceAlt);
    pal.setColor(QPalette::Highlight, c.accent);
    if (!allRoles)
        return;
    pal.setColor(QPalette::Dark, c.bg);
    pal.setColor(QPalette::Shadow, c.bg);
    pal.setColor(QPalette::ToolTipText, c.text);
    pal.setColor(QPalette::Midlight, c.surfaceAlt);
    pal.setColor(QPalette::ToolTipBase, c.surfaceAlt);
    pal.setColor(QPalette::Light, c.surfaceHover);
    pal.setColor(QPalette::Mid, c.border);
}

void MainWindow::applyThemeToWidgets()
{
    if (closing)
        return;
    // Repeats the palette step of onThemeChanged from the colours current when the debounce timer
    // fires.
    QPalette pal = QApplication::palette();
    fillThemePalette(pal, true);
    QApplication::setPalette(pal);
    setPalette(pal);

    if (mainSplitter)
        mainSplitter->setStyleSheet(splitterSheet(ThemeManager::instance()->colors()));
    for (const GridPanel& p : std::as_const(m_panels))
        if (p.header)
            p.header->applyTheme();
    for (const GridPanel& p : std::as_const(m_panels))
        if (p.grid)
            p.grid->applyTheme();
    if (nowPlayingBar)
        nowPlayingBar->applyTheme();
    // These two are only repainted, not restyled.
    if (setsList)
        setsList->viewport()->update();
    if (npBar)
        npBar->update();
    // The strip's dot: the accent while a sound is shown, muted when idle.
    const ThemeColors& colours = ThemeManager::instance()->colors();
    setNpDotColor((nowPlayingId.isEmpty() ? colours.textMuted : colours.accent).name(), 11);
    rebuildTabStrip();
    applyStatusBarTheme();
}

void MainWindow::applyTitleBarTheme()
{
    if (closing)
        return;
    // The id is 0 while no native window exists; then there is no frame to colour, and the call
    // returns.
    const WId handle = internalWinId();
    if (!handle)
        return;
    const ThemeColors& c = ThemeManager::instance()->colors();
    TitleBar::Colors colors;
    // The mask drops the alpha byte of the 0xAARRGGBB value, so each colour is passed as
    // 0x00RRGGBB.
    colors.caption = c.bg.rgb() & 0xFFFFFF;
    colors.text = c.text.rgb() & 0xFFFFFF;
    colors.border = c.border.rgb() & 0xFFFFFF;
    TitleBar::apply(quintptr(handle), colors);
}
