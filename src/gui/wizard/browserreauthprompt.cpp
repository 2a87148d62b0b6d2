#include "browserreauthprompt.h"

#include "account.h"
#include "browserreauthwindow.h"

#include <memory>

namespace Quarn {

BrowserReAuthPrompt::BrowserReAuthPrompt(TrayHost *tray)
    : _tray(tray)
{
}

void BrowserReAuthPrompt::ask(Account &account, const QString &text, QObject *asker, Answer answer)
{
    // The window of this asker that has not answered yet, when there is one: it is shown again.
    for (auto *open : asker->findChildren<BrowserReAuthWindow *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!open->hasAnswered()) {
            open->show();
            return;
        }
    }
    auto *window = new BrowserReAuthWindow(&account, _tray, asker);
    window->setInfoText(text);
    // Whichever answer comes first is the one: the window answers once.
    auto shared = std::make_shared<Answer>(std::move(answer));
    QObject::connect(window, &BrowserReAuthWindow::credentialsReady, asker,
        [shared](const QString &user, const QString &appPassword) {
            if (auto answer = std::exchange(*shared, nullptr)) {
                answer(Login { user, appPassword });
            }
        });
    QObject::connect(window, &BrowserReAuthWindow::cancelled, asker, [shared] {
        if (auto answer = std::exchange(*shared, nullptr)) {
            answer(std::nullopt);
        }
    });
    window->show();
}

void BrowserReAuthPrompt::install(Account &account, TrayHost *tray)
{
    account.setReLoginPrompt(std::make_unique<BrowserReAuthPrompt>(tray));
}

} // namespace Quarn
