/*
 * Maps each refusal of the request pipeline to its error reply: a status, an error code and a
 * message, with extra headers where the reply needs them.
 */
#include "service/hub/request_refusal.h"

#include "service/hub/replies.h"

namespace corvane {

HttpReply reply_for_refusal(RequestRefusal refusal) {
  switch (refusal) {
    case RequestRefusal::RouteNotFound:
      return error_reply_with_text(kCodeNotFound, "Helper endpoint not found", 404);
    case RequestRefusal::ForbiddenClient:
      // The client is not one we serve: do not keep its connection.
      return add_reply_header(
          error_reply_with_text(kCodeInvalidRequest,
                                "browser origins and non-local hosts are not allowed", 403),
          "connection", "close");
    // A bad ping query is answered with the protocol header as well, so the client learns which
    // protocol version this service speaks.
    case RequestRefusal::BadPingQuery:
      return add_reply_header(error_reply_with_text(kCodeInvalidRequest, "invalid ping query", 400),
                              kProtocolHeaderName, kProtocolVersion);
    case RequestRefusal::BadJsonBody:
      return error_reply_with_text(kCodeInvalidRequest, "invalid JSON request body", 400);
    case RequestRefusal::BodyTooLarge:
      // The body was never read, so the connection cannot carry another request.
      return add_reply_header(
          error_reply_with_text(kCodeInvalidRequest, "request body exceeds 4096 bytes", 413),
          "connection", "close");
    case RequestRefusal::LengthMissing:
      return error_reply_with_text(kCodeInvalidRequest, "request body length is required", 411);
    case RequestRefusal::BadHeaderValue:
      return error_reply_with_text(kCodeInvalidRequest, "invalid request header", 400);
    case RequestRefusal::WrongMethod:
      return error_reply_with_text(kCodeInvalidRequest,
                                   "Helper endpoint does not accept this method", 405);
    // These two have no reply of their own and fall through to the 500 below.
    case RequestRefusal::BadContentType:
    case RequestRefusal::BodyReadFailed:
      break;
  }
  // Also reached by any value outside the listed enumerators, since the switch returns for every
  // other case.
  return error_reply_with_text(kCodeInternalError, "unhandled Helper request rejection", 500);
}

}  // namespace corvane
