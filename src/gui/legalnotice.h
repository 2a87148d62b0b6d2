#pragma once

#include <QDialog>

class QLabel;

namespace Quarn {

// The legal notice: copyright, licence and the build's details, with link colours that suit the palette.
class LegalNotice : public QDialog
{
    Q_OBJECT
public:
    explicit LegalNotice(QWidget *parent = nullptr);
    ~LegalNotice() override;

    [[nodiscard]] QString noticeText() const;

protected:
    void changeEvent(QEvent *event) override;

private:
    void customizeStyle();

    QLabel *_notice;
};

} // namespace Quarn
