#pragma once
// The looks the main window is built from: the house colours and faces, the embossed title, the
// glowing buttons, fixed-height tabs, the logo, and the fields with their labels and limits.
#include <QColor>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStringList>
#include <QTabBar>
#include <QTabWidget>
#include <QValidator>

#include <functional>

namespace layout {

inline const QColor kTitleColour(0x00, 0x40, 0x80);
inline const QColor kVersionColour(0x3A, 0x5E, 0xA4);
inline const QColor kHouseBlue(58, 94, 164);

// An event filter that hands the events to a function; true from the function eats the event.
class EventHook final : public QObject {
  public:
    using Hook = std::function<bool(QObject*, QEvent*)>;
    EventHook(QObject* parent, Hook hook) : QObject(parent), m_hook(std::move(hook)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        return m_hook(watched, event) || QObject::eventFilter(watched, event);
    }

  private:
    Hook m_hook;
};

// Letters are upper-cased as they are typed, and in texts the program puts into the field, as
// an upper-case edit control does.
class UpperCaseValidator final : public QValidator {
  public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        for (QChar& c : input)
            c = c.toUpper();
        return Acceptable;
    }
};

// The title with raised lettering: a light copy up and to the left, a dark one down and to the
// right, and the title colour on top.
class EmbossedLabel final : public QLabel {
  public:
    using QLabel::QLabel;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(font());
        const QRect r = contentsRect();
        const int flags = static_cast<int>(alignment()) | Qt::TextSingleLine;
        p.setPen(QColor(255, 255, 255, 230));
        p.drawText(r.translated(-1, -1), flags, text());
        p.setPen(QColor(0, 24, 56, 150));
        p.drawText(r.translated(1, 1), flags, text());
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(r, flags, text());
    }
};

// Tabs of a fixed height, whatever the style would make of them.
class FixedHeightTabBar final : public QTabBar {
  public:
    explicit FixedHeightTabBar(int height, QWidget* parent = nullptr)
        : QTabBar(parent), m_height(height) {}

  protected:
    QSize tabSizeHint(int index) const override {
        QSize size = QTabBar::tabSizeHint(index);
        size.setHeight(m_height);
        return size;
    }
    QSize minimumTabSizeHint(int index) const override {
        QSize size = QTabBar::minimumTabSizeHint(index);
        size.setHeight(m_height);
        return size;
    }

  private:
    int m_height;
};

class PageControl final : public QTabWidget {
  public:
    explicit PageControl(int tabHeight, QWidget* parent = nullptr) : QTabWidget(parent) {
        setTabBar(new FixedHeightTabBar(tabHeight, this));
    }
};

// The glowing command button: rounded, a soft gradient that warms up under the mouse, the
// icon at the left and the caption wrapped onto a second line when it does not fit.
class GlowButton final : public QPushButton {
  public:
    GlowButton(const QString& text, QWidget* parent, int radius = 3)
        : QPushButton(text, parent), m_radius(radius) {
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
    }

  protected:
    void enterEvent(QEnterEvent* event) override {
        QPushButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent* event) override {
        QPushButton::leaveEvent(event);
        update();
    }

    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);

        QColor top(255, 255, 255), bottom(214, 226, 243), border(141, 166, 206);
        if (!isEnabled()) {
            top = QColor(245, 245, 245);
            bottom = QColor(225, 225, 225);
            border = QColor(180, 180, 180);
        } else if (isDown()) {
            top = QColor(255, 208, 106);
            bottom = QColor(247, 181, 49);
            border = QColor(194, 137, 30);
        } else if (underMouse()) {
            top = QColor(255, 249, 222);
            bottom = QColor(255, 218, 122);
            border = QColor(229, 177, 58);
        }
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, top);
        g.setColorAt(0.5, top.darker(103));
        g.setColorAt(0.51, bottom.lighter(104));
        g.setColorAt(1, bottom);
        p.setPen(QPen(hasFocus() ? kHouseBlue : border, hasFocus() ? 1.6 : 1.0));
        p.setBrush(g);
        p.drawRoundedRect(frame, m_radius, m_radius);

        QRect content = rect().adjusted(6, 3, -6, -3);
        if (!icon().isNull()) {
            const QSize size = iconSize();
            const QRect iconRect(content.left() + 2, rect().center().y() - size.height() / 2 + 1,
                                 size.width(), size.height());
            icon().paint(&p, iconRect, Qt::AlignCenter,
                         isEnabled() ? QIcon::Normal : QIcon::Disabled);
            content.setLeft(iconRect.right() + 6);
        }
        p.setFont(font());
        p.setPen(isEnabled() ? palette().color(QPalette::ButtonText) : QColor(140, 140, 140));
        p.drawText(content, Qt::AlignCenter | Qt::TextWordWrap, text());
    }

  private:
    int m_radius;
};

QFont withFamilies(QFont font, const QStringList& families);

// Where Tahoma is missing, faces of about its width keep the captions inside their designed
// places.
extern const QStringList kSansFamilies;
extern const QStringList kSerifFamilies;

// The suite's logo: a blue disc with a white "C" ring around an orange spark.
QPixmap drawLogo();

// A label at the left of its field, 8 pixels from it, centred on the field's height.
QLabel* fieldLabel(QWidget* parent, QLineEdit* field, const QString& name, const QString& text);

// Caps what a person types, pastes or drops at maxLength characters, keeping as much of an
// insertion as fits, as an edit control's text limit does. QLineEdit::setMaxLength would also
// cut what the program puts in, and the cloud connection is built from the settings fields'
// texts: a value the tool sets arrives whole.
void limitTyping(QLineEdit* edit, int maxLength);

// A field of 19 pixels' height whose typing is limited to maxLength characters.
QLineEdit* lineEdit(QWidget* parent, const QString& name, int left, int top, int width,
                    int maxLength);

// A panel with a white background.
QWidget* whitePanel(QWidget* parent, const QString& name);

// The command buttons' face: 10 points, bold.
QFont buttonFont(const QFont& base);

} // namespace layout
