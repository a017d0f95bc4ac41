inspect io
