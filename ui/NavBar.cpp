/*
 * A vertical bar of command groups, each a checkable header button above a container of command
 * item buttons, with only the active group's container visible. Headers and items are placed in
 * one column layout above a trailing stretch, so the groups stay at the top. Command items are
 * flagged with a property, and an accessibility factory, installed once for the process, gives
 * them an interface that runs their click later instead of inside the accessibility call.
 */
#include "NavBar.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPaintEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Marks the tool buttons that are command items, for the accessibility factory below.
constexpr char kCommandItemProperty[] = "corupdCommandItem";

// A command item as assistive technology sees it: a push button whose press action starts the
// command on the next turn of the event loop. QToolButton's own interface clicks inside the
// accessibility call, so a command that opens a question box would not let the call return,
// and a screen reader or automation client would hang for as long as the box stays open.
class CommandItemAccessible final : public QAccessibleWidget {
  public:
    // Reported with the push button role whatever the tool button's own style is.
    explicit CommandItemAccessible(QToolButton* item)
        : QAccessibleWidget(item, QAccessible::Button) {}

    // AddItem sets the accessible name to the caption, so the fallback to the button text matters
    // only when that name has been cleared.
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            const QString name = widget()->accessibleName();
            return name.isEmpty() ? button()->text() : name;
        }
        return QAccessibleWidget::text(t);
    }

    // Pressed follows isDown, so it is set only while the button is held down.
    QAccessible::State state() const override {
        QAccessible::State st = QAccessibleWidget::state();
        st.pressed = button()->isDown();
        return st;
    }

    // A disabled item does not offer the press action, only whatever the base interface lists.
    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (widget()->isEnabled())
            names.prepend(pressAction());
        return names;
    }

    // Pressing a disabled item does nothing. The queued click runs after doAction has returned, on
    // a later turn of the event loop.
    void doAction(const QString& action) override {
        if (action != pressAction()) {
            QAccessibleWidget::doAction(action);
            return;
        }
        if (widget()->isEnabled())
            QMetaObject::invokeMethod(button(), &QToolButton::click, Qt::QueuedConnection);
    }

  private:
    QToolButton* button() const { return static_cast<QToolButton*>(widget()); }
};

// Returning nullptr for anything else leaves those objects to Qt's own interfaces, plain tool
// buttons included.
QAccessibleInterface* commandItemFactory(const QString& className, QObject* object) {
    if (className != QLatin1String("QToolButton") || !object ||
        !object->property(kCommandItemProperty).toBool())
        return nullptr;
    return new CommandItemAccessible(static_cast<QToolButton*>(object));
}

// Group headers: white bold text on the house blue.
const QString kHeaderSheet = QStringLiteral(
    "QToolButton { color: #FFFFFF; font-weight: bold; text-align: left;"
    "  background: rgb(58, 94, 164); border: none; border-bottom: 1px solid rgb(36, 62, 116);"
    "  padding: 2px 4px; }"
    "QToolButton:hover { background: rgb(72, 110, 182); }"
    "QToolButton:focus { border: 1px dotted #FFFFFF; }");

// The transparent one-pixel border is always there, so the coloured border on hover does not
// change the item's size.
const QString kItemSheet = QStringLiteral(
    "QToolButton { color: #1E3C72; background: transparent; border: 1px solid transparent;"
    "  padding: 2px 6px; }"
    "QToolButton:hover { color: #000000; background: #FFF3C8; border-color: #E5C365; }"
    "QToolButton:pressed { background: #FFD98A; }"
    "QToolButton:focus { border: 1px dotted #3A5EA4; }");

} // namespace

TNavBar::TNavBar(QWidget* parent) : QWidget(parent) {
    // The static's one-time initialisation installs the factory once, however many bars are built.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(commandItemFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setAccessibleName(QStringLiteral("Cloud release commands"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(1, 1, 1, 1);
    m_layout->setSpacing(0);
    // The stretch stays the layout's last entry, and AddGroup counts on that.
    m_layout->addStretch(1);
}

QToolButton* TNavBar::AddGroup(const QString& name, const QString& caption) {
    GroupData group;
    group.name = name;
    group.header = new QToolButton(this);
    group.header->setObjectName(name);
    group.header->setText(caption);
    group.header->setAccessibleName(caption);
    group.header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    group.header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    group.header->setFixedHeight(36);
    group.header->setIconSize(QSize(32, 32));
    // The header's checked state shows whether its group is open. A click on the open header
    // unchecks it, and SetActiveGroup then checks it again, so that group stays open.
    group.header->setCheckable(true);
    group.header->setStyleSheet(kHeaderSheet);
    group.header->setCursor(Qt::PointingHandCursor);

    group.items = new QWidget(this);
    group.items->setObjectName(name + QStringLiteral("Items"));
    group.itemLayout = new QVBoxLayout(group.items);
    group.itemLayout->setContentsMargins(6, 6, 6, 6);
    group.itemLayout->setSpacing(2);

    // Before the stretch that keeps the groups at the top.
    const int at = m_layout->count() - 1;
    m_layout->insertWidget(at, group.header);
    m_layout->insertWidget(at + 1, group.items);

    connect(group.header, &QToolButton::clicked, this, [this, name] { SetActiveGroup(name); });
    m_groups.append(group);
    // The first group opens itself. A later group calls SetActiveGroup with the open one, which
    // hides the new container and unchecks the new header.
    if (m_active.isEmpty())
        SetActiveGroup(name);
    else
        SetActiveGroup(m_active);
    return group.header;
}

QToolButton* TNavBar::AddItem(const QString& groupName, const QString& name,
                              const QString& caption) {
    // An unknown group name makes no button and returns nullptr.
    GroupData* group = findGroup(groupName);
    if (!group)
        return nullptr;
    // The group's container is the item's parent, so the item is hidden together with its group.
    auto* item = new QToolButton(group->items);
    item->setProperty(kCommandItemProperty, true); // before anyone asks for its interface
    item->setObjectName(name);
    item->setText(caption);
    item->setAccessibleName(caption);
    item->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    item->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    item->setFixedHeight(24);
    item->setIconSize(QSize(16, 16));
    item->setAutoRaise(true);
    item->setStyleSheet(kItemSheet);
    item->setCursor(Qt::PointingHandCursor);
    group->itemLayout->addWidget(item);
    return item;
}

// The first group with that name, or nullptr.
QToolButton* TNavBar::Group(const QString& name) const {
    for (const GroupData& group : m_groups)
        if (group.name == name)
            return group.header;
    return nullptr;
}

// findChild searches recursively, so it finds items in hidden groups as well.
QToolButton* TNavBar::Item(const QString& name) const {
    return findChild<QToolButton*>(name);
}

// Nothing happens when no group has that name.
void TNavBar::SetGroupPicture(const QString& groupName, const QPixmap& picture) {
    if (QToolButton* header = Group(groupName))
        header->setIcon(QIcon(picture));
}

void TNavBar::SetItemIcon(const QString& itemName, const QPixmap& icon) {
    if (QToolButton* item = Item(itemName))
        item->setIcon(QIcon(icon));
}

// An unknown name leaves the open group and every header as they were.
void TNavBar::SetActiveGroup(const QString& groupName) {
    if (!findGroup(groupName))
        return;
    m_active = groupName;
    for (GroupData& group : m_groups) {
        const bool open = group.name == groupName;
        group.header->setChecked(open);
        group.items->setVisible(open);
    }
}

TNavBar::GroupData* TNavBar::findGroup(const QString& name) {
    for (GroupData& group : m_groups)
        if (group.name == name)
            return &group;
    return nullptr;
}

// Only the exposed area is filled. The outline uses a rectangle shrunk by one pixel so that its
// right and bottom edges stay inside the widget.
void TNavBar::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), QColor(244, 247, 252));
    painter.setPen(QColor(141, 166, 206));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}
