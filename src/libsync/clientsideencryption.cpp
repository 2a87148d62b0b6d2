#include "clientsideencryption.h"

#include "account.h"

namespace Quarn {

ClientSideEncryption::ClientSideEncryption() = default;

void ClientSideEncryption::setAccount(const AccountPtr &account)
{
    _account = account;
}

bool ClientSideEncryption::isInitialized() const
{
    return false;
}

bool ClientSideEncryption::canEncrypt() const
{
    return isInitialized();
}

} // namespace Quarn
