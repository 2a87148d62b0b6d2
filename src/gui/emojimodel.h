#pragma once

#include "emojicategoriesmodel.h"

#include <QAbstractListModel>
#include <QObject>
#include <QSettings>
#include <QVariantList>

namespace Quarn {

// Behind the emoji picker: the catalogue's lists, the list of the chosen category, the category tabs, and the
// emoji the user picked, most recent first, kept in the per-user settings store under "Editor/emojis".
class EmojiModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList model READ model NOTIFY modelChanged)
    Q_PROPERTY(QAbstractListModel *emojiCategoriesModel READ emojiCategoriesModel CONSTANT)
    Q_PROPERTY(QVariantList history READ history NOTIFY historyChanged)
    Q_PROPERTY(QVariantList people READ people CONSTANT)
    Q_PROPERTY(QVariantList nature READ nature CONSTANT)
    Q_PROPERTY(QVariantList food READ food CONSTANT)
    Q_PROPERTY(QVariantList activity READ activity CONSTANT)
    Q_PROPERTY(QVariantList travel READ travel CONSTANT)
    Q_PROPERTY(QVariantList objects READ objects CONSTANT)
    Q_PROPERTY(QVariantList symbols READ symbols CONSTANT)
    Q_PROPERTY(QVariantList flags READ flags CONSTANT)

public:
    explicit EmojiModel(QObject *parent = nullptr);
    ~EmojiModel() override;

    // The list of the current category; the history for "history" and for any key that names no list.
    [[nodiscard]] QVariantList model() const;
    [[nodiscard]] QAbstractListModel *emojiCategoriesModel();

    [[nodiscard]] QVariantList people() const;
    [[nodiscard]] QVariantList nature() const;
    [[nodiscard]] QVariantList food() const;
    [[nodiscard]] QVariantList activity() const;
    [[nodiscard]] QVariantList travel() const;
    [[nodiscard]] QVariantList objects() const;
    [[nodiscard]] QVariantList symbols() const;
    [[nodiscard]] QVariantList flags() const;

    // Read from the settings store on every call: a model made later sees what an earlier one wrote.
    Q_INVOKABLE QVariantList history() const;
    Q_INVOKABLE void setCategory(const QString &category);
    // Puts modelData first in the history, dropping every entry with the same text.
    Q_INVOKABLE void emojiUsed(const QVariant &modelData);

signals:
    void historyChanged();
    void modelChanged();

private:
    mutable QSettings _settings;
    QString _category = QStringLiteral("history");
    EmojiCategoriesModel _emojiCategoriesModel;
};

} // namespace Quarn
