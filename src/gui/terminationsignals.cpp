#include "terminationsignals.h"

namespace Quarn {

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
{
    install();
}

TerminationSignals::~TerminationSignals()
{
    uninstall();
}

} // namespace Quarn
