/*
 * Helpers that build the windows' fixed-geometry widgets: fonts with fallback families, a painted
 * logo, a length-limited line edit, a caption placed to the left of its field, a white panel and a
 * bold button font. Widgets get absolute geometry, so fieldLabel reads the field's position and
 * must run after the field has been placed. Each widget is created with its parent, which owns it
 * under Qt's parent-child rules.
 */
#include "LayoutWidgets.h"

#include <QFontMetrics>
#include <QRadialGradient>

#include <memory>

namespace layout {

// setFamilies sets the order in which families are tried, so the first installed family in the
// list is used.
QFont withFamilies(QFont font, const QStringList& families) {
    font.setFamilies(families);
    return font;
}

const QStringList kSansFamilies = {QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"),
                                   QStringLiteral("Arial"), QStringLiteral("DejaVu Sans Condensed"),
                                   QStringLiteral("DejaVu Sans")};
const QStringList kSerifFamilies = {QStringLiteral("Times New Roman"),
                                    QStringLiteral("Liberation Serif"),
                                    QStringLiteral("DejaVu Serif")};

// Paints a transparent 63 by 63 pixmap centred on 31.5, 31.5: a shaded disc, a white ring, an
// amber spark and a gloss, in that drawing order.
QPixmap drawLogo() {
    QPixmap pm(63, 63);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF disc(2.5, 2.5, 58, 58);
    QRadialGradient g(QPointF(22, 18), 48);
    g.setColorAt(0, QColor(120, 160, 225));
    g.setColorAt(0.6, kHouseBlue);
    g.setColorAt(1, kTitleColour);
    p.setPen(QPen(QColor(0, 40, 90), 1.5));
    p.setBrush(g);
    p.drawEllipse(disc);

    QPen ring(Qt::white, 8, Qt::SolidLine, Qt::RoundCap);
    p.setPen(ring);
    p.setBrush(Qt::NoBrush);
    // Qt angles are in sixteenths of a degree. The arc starts at 45 degrees and sweeps 270,
    // leaving the quarter around three o'clock open.
    p.drawArc(QRectF(15, 15, 33, 33), 45 * 16, 270 * 16);

    QRadialGradient spark(QPointF(31.5, 31.5), 7);
    spark.setColorAt(0, QColor(255, 230, 150));
    spark.setColorAt(1, QColor(240, 140, 20));
    p.setPen(Qt::NoPen);
    p.setBrush(spark);
    p.drawEllipse(QPointF(31.5, 31.5), 5.5, 5.5);

    // A gloss over the upper half.
    QLinearGradient gloss(0, 3, 0, 32);
    gloss.setColorAt(0, QColor(255, 255, 255, 110));
    gloss.setColorAt(1, QColor(255, 255, 255, 0));
    p.setBrush(gloss);
    // The gloss ellipse spans y 4 to 32, the upper half of the disc, fading from translucent white
    // to clear.
    p.drawEllipse(QRectF(10, 4, 43, 28));
    return pm;
}

// Places the caption right-aligned, ending 8 pixels left of the field and centred on the field's
// height. The buddy link and the accessible name tie the caption to the field.
QLabel* fieldLabel(QWidget* parent, QLineEdit* field, const QString& name, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    // A fallback face wider than Tahoma may not leave the caption room at the left of its
    // field: then a narrower cut of the face, or a smaller size, keeps it inside the frame.
    const int room = field->x() - 8 - 2;
    QFont f = label->font();
    // room keeps the label's left edge at least 2 pixels inside its parent. For a field at x 120,
    // room is 110; a caption advancing 108, plus 2, just fits, with its left edge at 120 - 8 - 110
    // = 2.
    if (QFontMetrics(f).horizontalAdvance(text) + 2 > room) {
        // Only where the narrower cut exists: a font system without one may answer with an
        // unrelated, wider face.
        QFont narrow = f;
        narrow.setStretch(QFont::Condensed);
        if (QFontMetrics(narrow).horizontalAdvance(text) < QFontMetrics(f).horizontalAdvance(text))
            f = narrow;
        // Shrinks the font in half-point steps and stops once the caption fits or the size reaches
        // 6 points or less, so a very long caption can still be wider than room.
        while (QFontMetrics(f).horizontalAdvance(text) + 2 > room && f.pointSizeF() > 6.0)
            f.setPointSizeF(f.pointSizeF() - 0.5);
        label->setFont(f);
    }
    const QFontMetrics fm(label->font());
    // Width and height come from the font the label finally uses, so the geometry matches any
    // reduced font.
    const int width = fm.horizontalAdvance(text) + 2;
    const int height = fm.height();
    label->setGeometry(field->x() - 8 - width, field->y() + (field->height() - height) / 2, width,
                       height);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setBuddy(field);
    field->setAccessibleName(text);
    return label;
}

void limitTyping(QLineEdit* edit, int maxLength) {
    // The text before each user edit is kept in a shared string that both connections capture, so
    // it lives as long as they do.
    auto before = std::make_shared<QString>(edit->text());
    // textEdited comes before textChanged, so `before` still holds the text ahead of the edit.
    QObject::connect(edit, &QLineEdit::textChanged, edit,
                     [edit, before] { *before = edit->text(); });
    QObject::connect(
        edit, &QLineEdit::textEdited, edit, [edit, before, maxLength](const QString& after) {
            const QString old = *before;
            if (after.size() <= maxLength || after.size() <= old.size())
                return; // within the limit, or no longer than before (a text the program set)
            // prefix and suffix measure the unchanged text around the edit. The suffix is bounded
            // so that it never overlaps the prefix, which leaves only the middle of after as newly
            // entered text.
            qsizetype prefix = 0;
            while (prefix < old.size() && prefix < after.size() && old[prefix] == after[prefix])
                ++prefix;
            qsizetype suffix = 0;
            while (suffix < old.size() - prefix && suffix < after.size() - prefix &&
                   old[old.size() - 1 - suffix] == after[after.size() - 1 - suffix])
                ++suffix;
            const qsizetype kept = prefix + suffix;
            const qsizetype room = qMax<qsizetype>(0, maxLength - kept);
            const QString inserted = after.mid(prefix, after.size() - kept).left(room);
            // With maxLength 6, old "abcd" and "WXYZ" pasted at the end, prefix is 4, suffix 0 and
            // room 2, so the text becomes "abcdWX" with the cursor at 6. With maxLength 5, old
            // "abcde" and X typed after "ab", room is 0 and the text stays "abcde". setText fires
            // textChanged, which refreshes before.
            edit->setText(old.left(prefix) + inserted + old.right(suffix));
            edit->setCursorPosition(static_cast<int>(prefix + inserted.size()));
        });
}

QLineEdit* lineEdit(QWidget* parent, const QString& name, int left, int top, int width,
                    int maxLength) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setGeometry(left, top, width, 19);
    limitTyping(edit, maxLength);
    return edit;
}

QWidget* whitePanel(QWidget* parent, const QString& name) {
    auto* panel = new QWidget(parent);
    panel->setObjectName(name);
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, Qt::white);
    panel->setPalette(pal);
    // A plain widget paints its palette's Window colour only when auto-fill is on.
    panel->setAutoFillBackground(true);
    return panel;
}

QFont buttonFont(const QFont& base) {
    QFont f = base;
    f.setPointSize(10);
    f.setBold(true);
    return f;
}

} // namespace layout
