#include "custom_src/whatsapp/paths/AnToIosContext.h"

namespace {
AnToIosContext g_context;
}

AnToIosContext& GetAnToIosContext() { return g_context; }

void ResetAnToIosContext() { g_context = AnToIosContext(); }
