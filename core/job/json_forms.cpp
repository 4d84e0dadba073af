#include "core/job/json_forms.hpp"
