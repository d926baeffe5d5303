/*
 * Lets a view draw a cell with an icon and show a tool tip, each taken from a callback for that
 * cell. initStyleOption adds the icon on top of what the base delegate reads from the model.
 * helpEvent answers tool-tip events itself and hands every other event on.
 */
#include "IconCellDelegate.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QToolTip>

IconCellDelegate::IconCellDelegate(IconOf iconOf, ToolTipOf toolTipOf, QObject* parent)
    : QStyledItemDelegate(parent), m_iconOf(std::move(iconOf)), m_toolTipOf(std::move(toolTipOf)) {}

void IconCellDelegate::initStyleOption(QStyleOptionViewItem* option,
                                       const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    // An empty callback or a null icon leaves the cell exactly as the base delegate prepared it.
    const QIcon icon = m_iconOf ? m_iconOf(index) : QIcon();
    if (icon.isNull())
        return;
    option->features |= QStyleOptionViewItem::HasDecoration;
    option->icon = icon;
    // The icon is drawn at 16 by 16, whatever size it was made in.
    option->decorationSize = QSize(16, 16);
}

bool IconCellDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                 const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event && view && event->type() == QEvent::ToolTip) {
        QString text = m_toolTipOf ? m_toolTipOf(index) : QString();
        if (text.isEmpty())
            text = index.data(Qt::DisplayRole).toString();
        if (!text.isEmpty()) {
            // The tip is bounded by the cell's rectangle in viewport coordinates, so it hides once
            // the pointer leaves the cell. Returning true marks the event as handled.
            QToolTip::showText(event->globalPos(), text, view->viewport(), view->visualRect(index));
            return true;
        }
    }
    // Other events, and tool tips with no text from either source, go to the base delegate.
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}
