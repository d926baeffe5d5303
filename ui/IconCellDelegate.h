#pragma once
// Draws a text cell with a picture in front of it, the picture given by the window for the
// cell, and shows the cell's whole text as its tool tip: a narrow column cuts it short.
#include <QIcon>
#include <QStyledItemDelegate>

#include <functional>

class IconCellDelegate final : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using IconOf = std::function<QIcon(const QModelIndex&)>;
    IconCellDelegate(IconOf iconOf, QObject* parent);

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

  protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

  private:
    IconOf m_iconOf;
};
