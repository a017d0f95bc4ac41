launch
