// The thumbnail provider's class, one for its x64 and its x86 build.
#ifndef PX8EPS_SHELL_PROVIDER_H
#define PX8EPS_SHELL_PROVIDER_H

#include <windows.h>

namespace shell {

// {5B2F3C8E-7A41-4E96-9D0B-3C6E8F1A2D47}
extern const CLSID kProviderClass;
#define PX_PROVIDER_CLASS_TEXT L"{5B2F3C8E-7A41-4E96-9D0B-3C6E8F1A2D47}"

// The shell's handler key for thumbnail providers (IThumbnailProvider's interface number).
#define PX_THUMBNAIL_HANDLER_TEXT L"{e357fccd-a995-4576-b01f-234630154e96}"

}  // namespace shell

#endif
