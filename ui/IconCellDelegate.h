#pragma once
// Draws a text cell with a picture in front of it, the picture given by the window for the
// cell. Its tool tip is the one the window gives for the cell, else the cell's whole text, which
// a narrow column may cut short.
#include <QIcon>
#include <QStyledItemDelegate>

#include <functional>

class IconCellDelegate final : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using IconOf = std::function<QIcon(const QModelIndex&)>;
    using ToolTipOf = std::function<QString(const QModelIndex&)>;
    IconCellDelegate(IconOf iconOf, ToolTipOf toolTipOf, QObject* parent);

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

  protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

  private:
    IconOf m_iconOf;
    ToolTipOf m_toolTipOf;
};
