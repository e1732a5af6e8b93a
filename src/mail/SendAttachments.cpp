// Attachment parts of a multipart message (one per entry of Attachments).
#include "mail/SendMail.h"

// The attachment encoders fill this in; until then a multipart message carries its text part
// and the closing delimiter only.
void SendMail::SendAttachments() {}
