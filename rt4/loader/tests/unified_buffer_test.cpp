#include "loader_test_support.h"
