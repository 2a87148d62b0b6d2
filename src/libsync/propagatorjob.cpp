/*
 * Gives jobs their common base: the way to their propagator, a default answer to an abort, and the
 * sorting of Qt network errors into coarse categories.
 */
#include "propagatorjob.h"

#include "corvelpropagator.h"

namespace Quarn {

// As QObject parent the propagator owns the job and deletes it along with itself, unless the job
// is deleted sooner.
PropagatorJob::PropagatorJob(CorvelPropagator *propagator)
    : QObject(propagator)
{
}

CorvelPropagator *PropagatorJob::propagator() const
{
    // Relies on the parent set at construction; a job moved to a parent of another type would get
    // null here.
    return qobject_cast<CorvelPropagator *>(parent());
}

void PropagatorJob::abort(PropagatorJob::AbortType abortType)
{
    // There is nothing to stop here, so an asynchronous abort is confirmed before the call
    // returns. Callers must be ready for the signal by then. A synchronous abort emits nothing.
    if (abortType == Asynchronous) {
        Q_EMIT abortFinished();
    }
}

ErrorCategory PropagatorJob::errorCategoryFromNetworkError(QNetworkReply::NetworkError error)
{
    // Without a default label, compilers that check enum switches can point out an enumerator that
    // has no case.
    switch (error) {
    case QNetworkReply::NoError:
        return ErrorCategory::NoError;
    case QNetworkReply::RemoteHostClosedError:
    // Just these two count as NetworkError; a timeout or an unknown host, for example, gives
    // GenericError.
    case QNetworkReply::TemporaryNetworkFailureError:
        return ErrorCategory::NetworkError;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentReSendError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return ErrorCategory::GenericError;
    }
    return ErrorCategory::NoError;
}

} // namespace Quarn
