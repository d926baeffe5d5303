/*
 * Holds an in-memory snapshot of cloud release rows for a table view. Load picks each row's values
 * by field name into the fixed column order of kColumns, then resets the model. data() serves
 * display text, stored values, a check state for Critical, and alignment, all from that snapshot.
 * Field names, headers, widths and centring come from the single kColumns table, so the static
 * accessors and headerData agree.
 */
#include "CloudReleaseModel.h"

#include "VersionDisplay.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <array>

namespace {
// Each entry gives the field name looked up in a result, the caption shown in the header, a width
// and a centring choice.
struct ColumnInfo {
    const char* field;
    const char* header;
    int width;
    bool centred;
};
// Indexed by the Column enumerators, so entries must stay in enum order.
constexpr std::array<ColumnInfo, CloudReleaseModel::ColumnCount> kColumns{{
    {"ProgName", "ProgName", 120, false},
    {"Description", "Description", 350, false},
    {"Version", "Version", 120, true},
    {"Critical", "Critical", 50, true},
    {"UploadDate", "Upload Date", 100, true},
    {"UploadTime", "Upload Time", 100, true},
}};

bool validColumn(int c) {
    // ColumnCount itself falls outside the range, so it never reaches kColumns.
    return c >= 0 && c < CloudReleaseModel::ColumnCount;
}

QVariant alignmentOf(CloudReleaseModel::Column column) {
    const Qt::Alignment a = CloudReleaseModel::IsCentred(column)
                                ? Qt::Alignment(Qt::AlignCenter)
                                : Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The alignment is wrapped as an int, the form that views read back for TextAlignmentRole.
    return QVariant::fromValue(static_cast<int>(a));
}
} // namespace

CloudReleaseModel::CloudReleaseModel(QObject* parent) : QAbstractTableModel(parent) {}

QString CloudReleaseModel::FieldName(Column column) {
    return validColumn(column) ? QString::fromLatin1(kColumns[column].field) : QString();
}

int CloudReleaseModel::ColumnWidth(Column column) {
    return validColumn(column) ? kColumns[column].width : 0;
}

bool CloudReleaseModel::IsCentred(Column column) {
    return validColumn(column) && kColumns[column].centred;
}

void CloudReleaseModel::Load(QSqlQuery& query) {
    Load(ReadAllRows(query));
}

void CloudReleaseModel::Load(const SelectedRows& selected) {
    // at[c] holds column c's position in the result, and a negative position leaves that cell null
    // in every row; for example, a result with fields Version and ProgName gives ProgName 1,
    // Version 0, and negative for the rest.
    std::array<qsizetype, ColumnCount> at{};
    for (int c = 0; c < ColumnCount; ++c)
        at[c] = selected.IndexOf(QString::fromLatin1(kColumns[c].field));
    QList<Row> rows;
    rows.reserve(selected.rows.size());
    for (const QList<QVariant>& from : selected.rows) {
        Row row;
        row.reserve(ColumnCount);
        for (int c = 0; c < ColumnCount; ++c)
            row.append(at[c] >= 0 ? from.value(at[c]) : QVariant());
        rows.append(std::move(row));
    }
    // The rows are built first and swapped in inside one reset, so attached views never see a
    // half-filled list.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void CloudReleaseModel::Clear() {
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

QVariant CloudReleaseModel::Value(int row, Column column) const {
    if (row < 0 || row >= m_rows.size() || !validColumn(column))
        return {};
    return m_rows[row][column];
}

int CloudReleaseModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CloudReleaseModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant CloudReleaseModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size() || !validColumn(index.column()))
        return {};
    const auto column = static_cast<Column>(index.column());
    const QVariant& value = m_rows[index.row()][column];
    switch (role) {
    case Qt::DisplayRole:
        // Critical has no text; CheckStateRole draws it as a box.
        if (column == Critical)
            return {}; // shown by its box alone
        if (column == Version)
            return VersionDisplayText(value.toString());
        return value.isNull() ? QString() : value.toString();
    case Qt::EditRole:
    case Qt::UserRole:
        return value;
    case Qt::CheckStateRole:
        if (column != Critical)
            return {};
        // Only the exact string "Y" ticks the box; "y", "N" and null all show unchecked.
        return value.toString() == QLatin1String("Y") ? Qt::Checked : Qt::Unchecked;
    case Qt::TextAlignmentRole:
        return alignmentOf(column);
    default:
        return {};
    }
}

Qt::ItemFlags CloudReleaseModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Read-only: the Critical box shows its value but cannot be clicked.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

QVariant CloudReleaseModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Vertical headers and out-of-range sections fall back to the base class defaults.
    if (orientation != Qt::Horizontal || !validColumn(section))
        return QAbstractTableModel::headerData(section, orientation, role);
    const auto column = static_cast<Column>(section);
    if (role == Qt::DisplayRole)
        return QString::fromLatin1(kColumns[column].header);
    if (role == Qt::TextAlignmentRole)
        return alignmentOf(column);
    return {};
}
