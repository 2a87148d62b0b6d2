/*
 * Holds one date and two optional bounds, and converts them between dates, milliseconds and, for
 * the date itself, text. The constructor derives two formats from the locale: dates are shown with
 * the first, and text is read with the first and then the second. The text and millisecond setters
 * end in the plain date setters, which store the value before they send the signals for all its
 * forms.
 */
#include "datefieldbackend.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

namespace Quarn::Quick {

namespace {
qint64 utcDayStartMsecs(const QDate &date)
{
    return date.startOfDay(QTimeZone::utc()).toMSecsSinceEpoch();
}

// A bound only counts when it is a date after the epoch's day.
bool isBound(const QDate &date)
{
    // 1 January 1970 gives 0 and is no bound; 2 January gives 86400000 and is one. A bound set as
    // 0 milliseconds thus sets no limit on either side of UTC, since its local day is 1 January or
    // the day before.
    return date.isValid() && utcDayStartMsecs(date) > 0;
}
} // namespace

DateFieldBackend::DateFieldBackend(QObject *parent)
    : DateFieldBackend(QLocale::system(), parent)
{
}

DateFieldBackend::DateFieldBackend(const QLocale &locale, QObject *parent)
    : QObject(parent)
    , _locale(locale)
{
    _displayFormat = _locale.dateFormat(QLocale::ShortFormat);
    // A two-digit year would read "24" as 1924: show and read all four digits.
    static const QRegularExpression twoDigitYear(QStringLiteral("(?<!y)y{2}(?!y)"));
    if (const auto match = twoDigitYear.match(_displayFormat); match.hasMatch()) {
        // "dd/MM/yy" becomes "dd/MM/yyyy". The pattern takes only a pair of y with no further y
        // beside it, so a format that has "yyyy" already stays as it is.
        _displayFormat.replace(match.capturedStart(), match.capturedLength(), QStringLiteral("yyyy"));
    }
    // The display format with a one-letter month also read as two letters ("05" where "M" reads "5").
    _secondParseFormat = _displayFormat;
    static const QRegularExpression oneLetterMonth(QStringLiteral("(?<!M)M{1}(?!M)"));
    if (const auto match = oneLetterMonth.match(_displayFormat); match.hasMatch()) {
        // The match was made in _displayFormat; its offsets fit here because the second format is
        // still an exact copy. "M/d/yyyy" becomes "MM/d/yyyy", while "MM" and "MMM" do not match.
        _secondParseFormat.replace(match.capturedStart(), match.capturedLength(), QStringLiteral("MM"));
    }
}

qint64 DateFieldBackend::dateMsecs() const
{
    return utcDayStartMsecs(_date);
}

QString DateFieldBackend::dateString() const
{
    return _locale.toString(_date, _displayFormat);
}

qint64 DateFieldBackend::minimumDateMsecs() const
{
    return utcDayStartMsecs(_minimumDate);
}

qint64 DateFieldBackend::maximumDateMsecs() const
{
    return utcDayStartMsecs(_maximumDate);
}

bool DateFieldBackend::validDate() const
{
    if (!_date.isValid()) {
        return false;
    }
    // Both bounds belong to the range: a date equal to the minimum or the maximum is valid.
    if (isBound(_minimumDate) && _date < _minimumDate) {
        return false;
    }
    if (isBound(_maximumDate) && _date > _maximumDate) {
        return false;
    }
    return true;
}

void DateFieldBackend::setDate(const QDate &date)
{
    if (date == _date) {
        return;
    }
    // A date outside the bounds is stored all the same; validDate is what reports it.
    _date = date;
    Q_EMIT dateChanged();
    Q_EMIT dateMsecsChanged();
    Q_EMIT dateStringChanged();
    Q_EMIT validDateChanged();
}

void DateFieldBackend::setDateMsecs(qint64 dateMsecs)
{
    if (dateMsecs == this->dateMsecs()) {
        return;
    }
    // Any instant within a UTC day gives that day: 129600000, noon of 2 January 1970, sets 2
    // January and reads back as 86400000.
    setDate(QDateTime::fromMSecsSinceEpoch(dateMsecs, QTimeZone::utc()).date());
}

void DateFieldBackend::setDateString(const QString &dateString)
{
    // Two-digit years read as years of the 1900s.
    auto date = _locale.toDate(dateString, _displayFormat);
    if (!date.isValid()) {
        date = _locale.toDate(dateString, _secondParseFormat);
    }
    // Text that neither format can read replaces the old date with an invalid one, which makes
    // validDate false.
    setDate(date);
}

void DateFieldBackend::setMinimumDate(const QDate &minimumDate)
{
    if (minimumDate == _minimumDate) {
        return;
    }
    _minimumDate = minimumDate;
    Q_EMIT minimumDateChanged();
    Q_EMIT minimumDateMsecsChanged();
    // Moving a bound can change whether the unchanged date is valid, so this is announced too.
    Q_EMIT validDateChanged();
}

void DateFieldBackend::setMinimumDateMsecs(qint64 minimumDateMsecs)
{
    if (minimumDateMsecs == this->minimumDateMsecs()) {
        return;
    }
    // The bound's day is the day of that instant where the user is.
    setMinimumDate(QDateTime::fromMSecsSinceEpoch(minimumDateMsecs).date());
}

void DateFieldBackend::setMaximumDate(const QDate &maximumDate)
{
    if (maximumDate == _maximumDate) {
        return;
    }
    _maximumDate = maximumDate;
    Q_EMIT maximumDateChanged();
    Q_EMIT maximumDateMsecsChanged();
    Q_EMIT validDateChanged();
}

void DateFieldBackend::setMaximumDateMsecs(qint64 maximumDateMsecs)
{
    if (maximumDateMsecs == this->maximumDateMsecs()) {
        return;
    }
    // The local day counts here as well: 23:30 UTC on 1 March is 2 March for a user two hours
    // ahead, and reads back as 2 March 00:00 UTC.
    setMaximumDate(QDateTime::fromMSecsSinceEpoch(maximumDateMsecs).date());
}

} // namespace Quarn::Quick
