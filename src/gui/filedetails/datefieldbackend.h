#pragma once

#include <QDate>
#include <QLocale>
#include <QObject>

namespace Quarn::Quick {

// A date as text in the user's short date format and back, with an optional lower and upper bound. Every date
// is offered as a date and as the milliseconds of the start of its day in UTC, since QML counts in milliseconds.
class DateFieldBackend : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QDate date READ date WRITE setDate NOTIFY dateChanged)
    Q_PROPERTY(qint64 dateMsecs READ dateMsecs WRITE setDateMsecs NOTIFY dateMsecsChanged)
    Q_PROPERTY(QString dateString READ dateString WRITE setDateString NOTIFY dateStringChanged)
    Q_PROPERTY(QDate minimumDate READ minimumDate WRITE setMinimumDate NOTIFY minimumDateChanged)
    Q_PROPERTY(qint64 minimumDateMsecs READ minimumDateMsecs WRITE setMinimumDateMsecs NOTIFY minimumDateMsecsChanged)
    Q_PROPERTY(QDate maximumDate READ maximumDate WRITE setMaximumDate NOTIFY maximumDateChanged)
    Q_PROPERTY(qint64 maximumDateMsecs READ maximumDateMsecs WRITE setMaximumDateMsecs NOTIFY maximumDateMsecsChanged)
    Q_PROPERTY(bool validDate READ validDate NOTIFY validDateChanged)

public:
    explicit DateFieldBackend(QObject *parent = nullptr);
    // With the given locale in place of the system's.
    DateFieldBackend(const QLocale &locale, QObject *parent);

    [[nodiscard]] QDate date() const { return _date; }
    [[nodiscard]] qint64 dateMsecs() const;
    [[nodiscard]] QString dateString() const;
    [[nodiscard]] QDate minimumDate() const { return _minimumDate; }
    [[nodiscard]] qint64 minimumDateMsecs() const;
    [[nodiscard]] QDate maximumDate() const { return _maximumDate; }
    [[nodiscard]] qint64 maximumDateMsecs() const;
    [[nodiscard]] bool validDate() const;

    // The format dates are shown in, and the second one text is read with.
    [[nodiscard]] QString displayFormat() const { return _displayFormat; }
    [[nodiscard]] QString secondParseFormat() const { return _secondParseFormat; }

Q_SIGNALS:
    void dateChanged();
    void dateMsecsChanged();
    void dateStringChanged();
    void minimumDateChanged();
    void minimumDateMsecsChanged();
    void maximumDateChanged();
    void maximumDateMsecsChanged();
    void validDateChanged();

public Q_SLOTS:
    void setDate(const QDate &date);
    void setDateMsecs(qint64 dateMsecs);
    void setDateString(const QString &dateString);
    void setMinimumDate(const QDate &minimumDate);
    void setMinimumDateMsecs(qint64 minimumDateMsecs);
    void setMaximumDate(const QDate &maximumDate);
    void setMaximumDateMsecs(qint64 maximumDateMsecs);

private:
    QLocale _locale;
    QDate _date = QDate::currentDate();
    QDate _minimumDate;
    QDate _maximumDate;
    QString _displayFormat;
    QString _secondParseFormat;
};

} // namespace Quarn::Quick
