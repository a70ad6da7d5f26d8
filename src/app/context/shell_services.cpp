/*
 * Provides the shell's fallbacks: a report for a step that is not available, and a history store
 * when no seam supplies one.
 */
#include "app/context/shell_services.h"

#include <fmt/format.h>

#include "app/config/config_dir.h"
#include "app/context/app_context.h"
#include "app/history/history_store.h"
#include "common/sync/thread_check.h"

namespace kestrova {

void report_unavailable(AppContext& context, std::string_view tag, std::string_view what,
                        std::string_view trace_detail) {
  KESTROVA_CHECK_UI_THREAD();
  fmt::print(stderr, "[{}] {} is not available yet\n", tag, what);
  context.trace.line("unavailable", trace_detail);
}

std::shared_ptr<HistoryStore> app_history_store(AppContext& context) {
  // A bound seam decides alone, even if it returns null; the folder's store serves only when none
  // is bound.
  if (context.services.history_store) return context.services.history_store(context);
  return history_store_for(config_dir());
}

}  // namespace kestrova
