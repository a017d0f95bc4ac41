help io sys
