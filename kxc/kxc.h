#ifndef KXC_KXC_H_
#define KXC_KXC_H_

// The umbrella header: every public header of kxc, so a host writes one include line.

#include "kxc/frame/error_text.h"
#include "kxc/frame/input_dialog.h"
#include "kxc/frame/kx_exception.h"
#include "kxc/frame/kx_last_error.h"
#include "kxc/frame/kx_socket_exception.h"
#include "kxc/frame/kx_warning.h"
#include "kxc/frame/module.h"
#include "kxc/packet/zt_packet.h"
#include "kxc/platform/archive.h"
#include "kxc/platform/array.h"
#include "kxc/platform/collection.h"
#include "kxc/platform/cstring.h"
#include "kxc/platform/dialog.h"
#include "kxc/platform/dump_context.h"
#include "kxc/platform/exception.h"
#include "kxc/platform/export.h"
#include "kxc/platform/extension_module.h"
#include "kxc/platform/file.h"
#include "kxc/platform/file_find.h"
#include "kxc/platform/last_error.h"
#include "kxc/platform/list.h"
#include "kxc/platform/map.h"
#include "kxc/platform/mem_file.h"
#include "kxc/platform/node_blocks.h"
#include "kxc/platform/object.h"
#include "kxc/platform/system_folders.h"
#include "kxc/platform/time_value.h"
#include "kxc/platform/win_types.h"
#include "kxc/platform/window.h"
#include "kxc/util/file_spec.h"
#include "kxc/util/holders.h"
#include "kxc/util/unique_bank.h"

#endif  // KXC_KXC_H_
