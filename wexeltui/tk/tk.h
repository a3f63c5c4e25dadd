// The terminal widget toolkit in one include: backends, the application
// and every widget.
#pragma once

#include "wexeltui/tk/application.h"
#include "wexeltui/tk/backend.h"
#include "wexeltui/tk/controls.h"
#include "wexeltui/tk/drop_down.h"
#include "wexeltui/tk/form.h"
#include "wexeltui/tk/layout.h"
#include "wexeltui/tk/list.h"
#include "wexeltui/tk/text_area.h"
#include "wexeltui/tk/text_view.h"
#include "wexeltui/tk/widget.h"
