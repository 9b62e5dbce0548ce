// Text put into the admin page's HTML: the five characters with a meaning in markup become
// entities, so a control text, a log line or a statistics label shows as written and never
// becomes markup. Pure function; safe from any thread.
#ifndef VORLYN_ADMIN_HTML_ESCAPE_H_
#define VORLYN_ADMIN_HTML_ESCAPE_H_

#include <string>
#include <string_view>

namespace vorlyn::admin {

// & < > " ' as &amp; &lt; &gt; &quot; &#39;; safe in element content and quoted attributes.
std::string EscapeHtml(std::string_view text);

}  // namespace vorlyn::admin

#endif  // VORLYN_ADMIN_HTML_ESCAPE_H_
