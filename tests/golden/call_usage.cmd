call io
