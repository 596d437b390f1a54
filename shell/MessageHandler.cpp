/*
 * Counts uses: Init on the first Use, Term on the last Unuse.
 */
#include "shell/MessageHandler.h"

void MessageHandler::Use() {
    if (++useCount_ == 1) Init();
    if (owner_) owner_->AddRef();
}

void MessageHandler::Unuse() {
    if (owner_) owner_->Release();
    if (--useCount_ == 0) Term();
}
