/*
 * Builds a dialog from a header, a rich text label and a close button, and fills the label with
 * fixed paragraphs followed by the theme's details. The constructor and changeEvent both go
 * through customizeStyle, so the text is made anew when the palette, style or theme changes. The
 * label has to exist before customizeStyle runs, because that method writes to it.
 */
#include "legalnotice.h"

#include "theme.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPushButton>

namespace Quarn {

LegalNotice::LegalNotice(QWidget *parent)
    : QDialog(parent)
{
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("Quarn__LegalNotice"));
    }
    resize(591, 360);
    setWindowTitle(QString());
    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));

    auto *header = new QLabel(tr("Legal notice"), this);
    header->setObjectName(QStringLiteral("header"));
    QFont headerFont = header->font();
    headerFont.setPointSize(20);
    headerFont.setWeight(QFont::Bold);
    header->setFont(headerFont);
    header->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(header);

    // The placeholder text is replaced by customizeStyle at the end of the constructor.
    _notice = new QLabel(QStringLiteral("TextLabel"), this);
    _notice->setObjectName(QStringLiteral("notice"));
    layout->addWidget(_notice);

    auto *buttonRow = new QHBoxLayout;
    buttonRow->setObjectName(QStringLiteral("horizontalLayout"));
    // The expanding spacer takes the row's spare width, which keeps the button at its far end.
    buttonRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto *closeButton = new QPushButton(tr("Close"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    buttonRow->addWidget(closeButton);
    layout->addLayout(buttonRow);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);

    customizeStyle();
}

LegalNotice::~LegalNotice() = default;

QString LegalNotice::noticeText() const
{
    return _notice->text();
}

void LegalNotice::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ThemeChange:
        // Link colours are part of the text itself, so a new palette reaches them only when the
        // text is rebuilt.
        customizeStyle();
        break;
    default:
        break;
    }
    QDialog::changeEvent(event);
}

void LegalNotice::customizeStyle()
{
    QString text = tr("<p>Copyright 2024-2026 The Vorlan developers<br/>"
                      "Copyright 2024-2026 Brelmont</p>");
    text += tr("<p>The program may be used, copied and passed on under the terms of the licence it is distributed "
               "with. It comes without any warranty, to the extent the law permits.</p>");
    text += QStringLiteral("<p>&nbsp;</p>");
    text += Theme::instance()->aboutDetails();
    // Runs after the last append, so that links in the theme's details are covered too.
    Theme::replaceLinkColorStringBackgroundAware(text, palette().color(QPalette::Window));

    _notice->setTextFormat(Qt::RichText);
    _notice->setTextInteractionFlags(
        Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    _notice->setWordWrap(true);
    // Without this a clicked link would only emit linkActivated, to which nothing is connected
    // here.
    _notice->setOpenExternalLinks(true);
    _notice->setText(text);
}

} // namespace Quarn
